{{%AUTOESCAPE context="HTML"}}
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    <a class="button" href="/admin/api-keys/new">New API key</a>
  </div>
</div>
<div class="table-wrap">
  <table class="data-table" id="api-keys-table">
    <thead>
      <tr>
        <th scope="col">Key</th>
        <th scope="col">Prefix</th>
        <th scope="col">Status</th>
        <th scope="col">Scope</th>
        <th scope="col">Permissions</th>
        <th scope="col">Expires</th>
        <th scope="col">Last used</th>
      </tr>
    </thead>
    <tbody>
      {{#APIKeys}}
      <tr>
        {{#APIKey}}
        <td>
          <a class="row-title" href="/admin/api-keys/{{ID}}">{{Name}}</a>
          {{#Description}}<div class="muted clamp">{{Description}}</div>{{/Description}}
        </td>
        <td><code class="nowrap">{{KeyPrefix}}…</code></td>
        <td><span class="badge {{StateBadge}}">{{StateLabel}}</span></td>
        <td>
          {{ScopeLabel}}
        {{/APIKey}}
          <div class="muted">{{ProjectRuleCount}} project rules · {{TagRuleCount}} tag rules</div>
        </td>
        {{#APIKey}}
        <td>
          <ul class="badges">
            {{#CanDownload}}<li class="badge">download</li>{{/CanDownload}}
            {{#CanUpload}}<li class="badge">upload</li>{{/CanUpload}}
            {{#CanDelete}}<li class="badge">delete</li>{{/CanDelete}}
            {{#CanManageProjects}}<li class="badge">manage projects</li>{{/CanManageProjects}}
          </ul>
        </td>
        <td>{{#ExpiresAt}}<time datetime="{{ExpiresAt}}">{{ExpiresAtText}}</time>{{/ExpiresAt}}{{#ExpiresAt_none}}<span class="muted">Never</span>{{/ExpiresAt_none}}</td>
        <td>{{#LastUsedAt}}<time datetime="{{LastUsedAt}}">{{LastUsedAtText}}</time>{{/LastUsedAt}}{{#LastUsedAt_none}}<span class="muted">Never</span>{{/LastUsedAt_none}}</td>
        {{/APIKey}}
      </tr>
      {{/APIKeys}}
      {{#APIKeys_none}}
      <tr>
        <td colspan="7" class="empty">
          <p class="empty__title">No API keys yet</p>
          <p>Client programs call the API with a bearer key. Create one with only the permissions and projects it needs.</p>
          <a class="button" href="/admin/api-keys/new">Create the first API key</a>
        </td>
      </tr>
      {{/APIKeys_none}}
    </tbody>
  </table>
</div>
<section class="panel" aria-labelledby="permissions-title" id="permissions-legend">
  <h2 id="permissions-title">What each permission allows</h2>
  <dl class="facts">
    <div><dt>Download</dt><dd>List projects and releases, read release metadata and download artifacts.</dd></div>
    <div><dt>Upload</dt><dd>Publish new releases to the projects the key can see.</dd></div>
    <div><dt>Delete</dt><dd>Withdraw, restore and delete releases of the projects the key can see.</dd></div>
    <div><dt>Manage projects</dt><dd>Create projects (all-projects scope only) and update the ones the key can see.</dd></div>
  </dl>
</section>
