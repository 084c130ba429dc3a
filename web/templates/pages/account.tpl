{{%AUTOESCAPE context="HTML"}}
{{>PAGE_HEADING}}
<div class="detail-grid">
  <div class="detail-grid__main">
    <section class="panel" aria-labelledby="password-form-title">
      <h2 id="password-form-title">Change password</h2>
      <form class="form" method="post" action="{{Action}}" id="password-form">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
        <div class="field">
          <label for="current-password">Current password</label>
          <input id="current-password" type="password" name="current_password" required autocomplete="current-password">
        </div>
        <div class="field">
          <label for="new-password">New password</label>
          <input id="new-password" type="password" name="new_password" required minlength="{{MinPasswordChars}}" autocomplete="new-password">
          <p class="hint">At least {{MinPasswordChars}} characters and at most 72 bytes.</p>
        </div>
        <div class="field">
          <label for="confirm-password">Confirm new password</label>
          <input id="confirm-password" type="password" name="confirm_password" required minlength="{{MinPasswordChars}}" autocomplete="new-password">
        </div>
        <div class="form-actions">
          <button type="submit">Change password</button>
        </div>
      </form>
    </section>
  </div>
  <aside class="detail-grid__side">
    {{#CurrentUser}}
    <section class="panel" aria-labelledby="account-title">
      <h2 id="account-title">Signed in as</h2>
      <dl class="facts" id="account-facts">
        <div><dt>Email</dt><dd>{{Email}}</dd></div>
        <div><dt>Role</dt><dd><code>{{Role}}</code></dd></div>
        <div><dt>Last sign-in</dt><dd>{{#LastLoginAt}}<time datetime="{{LastLoginAt}}">{{LastSignIn}}</time>{{/LastLoginAt}}{{#LastLoginAt_none}}<span class="muted">Never</span>{{/LastLoginAt_none}}</dd></div>
      </dl>
    </section>
    {{/CurrentUser}}
  </aside>
</div>
