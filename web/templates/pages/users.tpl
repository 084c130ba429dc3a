{{%AUTOESCAPE context="HTML"}}
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    <a class="button button--quiet" href="/admin/audit?target_type=user" id="audit-link">Audit trail</a>
  </div>
</div>
<div class="table-wrap">
  <table class="data-table" id="users-table">
    <thead>
      <tr>
        <th scope="col">Email</th>
        <th scope="col">Role</th>
        <th scope="col">State</th>
        <th scope="col">Last sign-in</th>
        <th scope="col">Actions</th>
      </tr>
    </thead>
    <tbody>
      {{#Users}}
      {{#User}}
      <tr data-user="{{ID}}" data-email="{{Email}}">
        <td class="row-title">{{Email}}{{#IsSelf}} <span class="badge">You</span>{{/IsSelf}}</td>
        <td><code class="nowrap">{{Role}}</code></td>
        <td>{{#IsActive}}<span class="badge badge--success">Active</span>{{/IsActive}}{{#IsActive_none}}<span class="badge badge--error">Deactivated</span>{{/IsActive_none}}</td>
        <td>{{#LastLoginAt}}<time class="nowrap" datetime="{{LastLoginAt}}" title="{{LastLoginAt}}">{{LastSignIn}}</time>{{/LastLoginAt}}{{#LastLoginAt_none}}<span class="muted">Never</span>{{/LastLoginAt_none}}</td>
        <td>
          <div class="user-actions">
          {{#IsSelf}}<a href="/admin/account">Change your password</a>{{/IsSelf}}
          {{#IsSelf_none}}
          <details class="confirm" data-confirm="state">
            <summary class="button button--danger">{{StateLabel}}…</summary>
            <form class="confirm__form" method="post" action="{{StateAction}}">
              <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
              <input type="hidden" name="state" value="{{State}}">
              {{#IsActive}}<p>{{Email}} is signed out everywhere at once and cannot sign in until reactivated.</p>{{/IsActive}}
              {{#IsActive_none}}<p>{{Email}} can sign in again with their current password.</p>{{/IsActive_none}}
              <button class="button--danger-solid" type="submit">Confirm: {{StateLabel}}</button>
            </form>
          </details>
          <details class="confirm" data-confirm="password"{{#ResetError}} open{{/ResetError}}>
            <summary class="button button--quiet">Reset password…</summary>
            <form class="confirm__form" method="post" action="{{PasswordAction}}">
              <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
              {{#ResetError}}<div class="flash flash--error" role="alert">{{ResetError}}</div>{{/ResetError}}
              <label for="reset-{{ID}}">New password for {{Email}}</label>
              <input id="reset-{{ID}}" type="password" name="password" required minlength="{{MinPasswordChars}}" autocomplete="new-password">
              <p>Every session of this user ends.</p>
              <button type="submit">Set password</button>
            </form>
          </details>
          {{/IsSelf_none}}
          </div>
        </td>
      </tr>
      {{/User}}
      {{/Users}}
    </tbody>
  </table>
</div>

{{#Form}}
<section class="panel user-form" aria-labelledby="user-form-title">
  <h2 id="user-form-title">New user</h2>
  <form class="form" method="post" action="{{Action}}" id="user-form">
    <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
    {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
    <div class="field">
      <label for="user-email">Email</label>
      <input id="user-email" type="email" name="email" value="{{Email}}" required maxlength="254" autocomplete="off" spellcheck="false">
    </div>
    <div class="field">
      <label for="user-role">Role</label>
      <select id="user-role" name="role">
        {{#Roles}}<option value="{{Value}}"{{#Selected}} selected{{/Selected}}>{{Value}}</option>{{/Roles}}
      </select>
      <p class="hint">Only admins can use the admin pages; editors and viewers can change their own password.</p>
    </div>
    <div class="field">
      <label for="user-password">Initial password</label>
      <input id="user-password" type="password" name="password" required minlength="{{MinPasswordChars}}" autocomplete="new-password">
      <p class="hint">At least {{MinPasswordChars}} characters and at most 72 bytes. Hand it over in person or by another channel.</p>
    </div>
    <div class="form-actions">
      <button type="submit">Create user</button>
    </div>
  </form>
</section>
{{/Form}}
