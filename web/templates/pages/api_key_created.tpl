{{%AUTOESCAPE context="HTML"}}
<p class="breadcrumb"><a href="/admin/api-keys">API keys</a> / {{#APIKey}}{{KeyPrefix}}…{{/APIKey}}</p>
<div class="page-head">
  {{>PAGE_HEADING}}
</div>
{{#APIKey}}
<section class="panel" id="already-created" aria-labelledby="already-created-title">
  <h2 id="already-created-title">{{Name}}</h2>
  <dl class="facts">
    <div><dt>Prefix</dt><dd><code id="created-prefix">{{KeyPrefix}}…</code></dd></div>
    <div><dt>Created</dt><dd><time datetime="{{CreatedAt}}">{{CreatedAtText}}</time></dd></div>
  </dl>
  <p>Its secret was shown once, in the answer to that first post, and cannot be shown again. If you did not copy it,
    revoke this key and create a new one.</p>
  <div class="form-actions">
    <a class="button" href="/admin/api-keys/{{ID}}" id="created-key-link">Open the key's page</a>
    <a class="button button--quiet" href="/admin/api-keys">All API keys</a>
  </div>
</section>
{{/APIKey}}
