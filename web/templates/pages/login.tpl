{{%AUTOESCAPE context="HTML"}}
<section class="hero">
  <p class="eyebrow">{{Eyebrow}}</p>
  <h1>{{Heading}}</h1>
  <p class="lead">{{Description}}</p>
</section>
{{#Login}}
<section class="panel login" aria-labelledby="login-title">
  <h2 id="login-title">Sign in</h2>
  {{#SetupHint}}
  <p class="flash flash--error setup-hint" role="status">{{SetupHint}}</p>
  {{/SetupHint}}
  {{#Error}}
  <p class="flash flash--error form-error" role="alert">{{Error}}</p>
  {{/Error}}
  <form class="form" method="post" action="{{Action}}">
    <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
    <input type="hidden" name="next" value="{{Next}}">
    <div class="field">
      <label for="login-email">Email</label>
      <input id="login-email" type="email" name="email" value="{{Email}}" autocomplete="email" autofocus required>
    </div>
    <div class="field">
      <label for="login-password">Password</label>
      <input id="login-password" type="password" name="password" autocomplete="current-password" required>
    </div>
    <div class="form-actions">
      <button type="submit">Sign in</button>
    </div>
  </form>
</section>
{{/Login}}
