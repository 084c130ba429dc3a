{{%AUTOESCAPE context="HTML"}}
<section class="hero">
  <p class="eyebrow">Error {{Status}}</p>
  <h1>{{Heading}}</h1>
  <p class="lead">{{Description}}</p>
</section>
<section class="panel error-page" id="error-page" aria-label="Where to go next">
  <div class="form-actions">
    <a class="button" href="/admin">Go to the dashboard</a>
    {{#CurrentUser_none}}<a class="button button--quiet" href="/admin/login">Sign in</a>{{/CurrentUser_none}}
  </div>
</section>
