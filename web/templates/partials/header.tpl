{{%AUTOESCAPE context="HTML"}}
<header class="site-header" data-section="{{Section}}">
  <div class="site-header__inner">
    <a class="brand" href="/">Tidewell</a>
    <nav class="site-nav" aria-label="Main">
      <a href="/" data-nav="home">Home</a>
      <a href="/admin" data-nav="dashboard">Dashboard</a>
      <a href="/admin/projects" data-nav="projects">Projects</a>
      <a href="/admin/tags" data-nav="tags">Tags</a>
      <a href="/admin/api-keys" data-nav="api-keys">API keys</a>
      <a href="/admin/audit" data-nav="audit">Audit</a>
      <a href="/api/v1" data-nav="api">Client API</a>
      {{#CurrentUser}}{{#IsAdmin}}<a href="/admin/users" data-nav="users">Users</a>{{/IsAdmin}}<a href="/admin/account" data-nav="account">Account</a>{{/CurrentUser}}
    </nav>
    {{#CurrentUser}}
    <div class="session">
      <span class="session__email">{{Email}}</span>
      <form class="session__form" method="post" action="/admin/logout">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        <button class="button button--quiet" type="submit">Sign out</button>
      </form>
    </div>
    {{/CurrentUser}}
  </div>
</header>
