{{%AUTOESCAPE context="HTML"}}
<p class="breadcrumb"><a href="/admin/api-keys">API keys</a> / {{#APIKey}}{{KeyPrefix}}…{{/APIKey}}{{#APIKey_none}}New{{/APIKey_none}}</p>
<div class="page-head">
  {{>PAGE_HEADING}}
  {{#APIKey}}
  <div class="page-head__actions">
    <a class="button button--quiet" href="/admin/audit?target_type=api_key&amp;target_id={{ID}}" id="audit-link">Changes to this key</a>
    <a class="button button--quiet" href="/admin/audit?actor=key:{{ID}}" id="audit-actor-link">Actions by this key</a>
  </div>
  {{/APIKey}}
</div>

{{#Form}}
{{#RevealKey}}
<section class="panel panel--reveal" id="reveal" aria-labelledby="reveal-title">
  <h2 id="reveal-title">Your new API key</h2>
  <p><strong>Copy it now: it is shown only this once.</strong> Tidewell keeps only a hash of it; if it is lost, create a new key.</p>
  <div class="secret">
    <code class="secret__value" id="raw-key">{{RevealKey}}</code>
    <button type="button" class="button copy-button" data-copy-target="raw-key" hidden>Copy key</button>
  </div>
</section>
{{/RevealKey}}
{{/Form}}

<div class="detail-grid">
  <div class="detail-grid__main">
    {{#Form}}
    <section class="panel" aria-labelledby="key-form-title">
      <h2 id="key-form-title">{{#APIKey}}Key settings{{/APIKey}}{{#APIKey_none}}New API key{{/APIKey_none}}</h2>
      <form class="form form--wide" method="post" action="{{Action}}" id="api-key-form">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        {{#CreateToken}}<input type="hidden" name="create_token" value="{{CreateToken}}">{{/CreateToken}}
        {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
        <div class="field">
          <label for="key-name">Name</label>
          <input id="key-name" type="text" name="name" value="{{Name}}" required maxlength="200" autocomplete="off">
          <p class="hint">Who uses the key, for example “Desktop updater (production)”.</p>
        </div>
        <div class="field">
          <label for="key-description">Description <span class="optional">optional</span></label>
          <textarea id="key-description" name="description" rows="2">{{Description:pre_escape}}</textarea>
        </div>

        <fieldset class="choices">
          <legend>Permissions</legend>
          <label class="checkbox"><input type="checkbox" name="can_download" value="1"{{#CanDownload}} checked{{/CanDownload}}> <span>Download <span class="hint">List projects and releases, read release metadata and download artifacts.</span></span></label>
          <label class="checkbox"><input type="checkbox" name="can_upload" value="1"{{#CanUpload}} checked{{/CanUpload}}> <span>Upload <span class="hint">Publish new releases to the projects the key can see.</span></span></label>
          <label class="checkbox"><input type="checkbox" name="can_delete" value="1"{{#CanDelete}} checked{{/CanDelete}}> <span>Delete <span class="hint">Withdraw, restore and delete releases of the projects the key can see.</span></span></label>
          <label class="checkbox"><input type="checkbox" name="can_manage_projects" value="1"{{#CanManageProjects}} checked{{/CanManageProjects}}> <span>Manage projects <span class="hint">Create projects (all-projects scope only) and update the ones the key can see.</span></span></label>
        </fieldset>

        <fieldset class="choices">
          <legend>Scope</legend>
          {{#ScopeModes}}
          <label class="checkbox"><input type="radio" name="scope_mode" value="{{Value}}"{{#Checked}} checked{{/Checked}}> <span>{{Label}} <span class="hint">{{Hint}}</span></span></label>
          {{/ScopeModes}}
          <p class="flash scope-warning" id="scope-warning" role="status"{{#FormReachesNothing_none}} hidden{{/FormReachesNothing_none}}>This key can reach no project yet. You can still create it: it sees projects once they match its scope.</p>
        </fieldset>

        <fieldset class="choices" id="project-choices">
          <legend>Projects</legend>
          <p class="hint">Used by “Only selected projects” and “All but selected projects”.</p>
          {{#ProjectChoices}}
          <label class="checkbox"><input type="checkbox" data-active="{{#Project}}{{#IsActive}}1{{/IsActive}}{{#IsActive_none}}0{{/IsActive_none}}{{/Project}}" data-tags="{{TagList}}" name="project_id" value="{{#Project}}{{ID}}{{/Project}}"{{#Selected}} checked{{/Selected}}> <span>{{#Project}}{{Name}} <code>{{Slug}}</code>{{#IsActive_none}} <span class="badge">Archived</span>{{/IsActive_none}}{{/Project}}</span></label>
          {{/ProjectChoices}}
          {{#ProjectChoices_none}}<p class="muted">No projects yet.</p>{{/ProjectChoices_none}}
        </fieldset>

        <fieldset class="choices" id="tag-choices">
          <legend>Tags</legend>
          <p class="hint">Used by “Projects with selected tags” and “Projects without selected tags”.</p>
          {{#TagChoices}}
          <label class="checkbox"><input type="checkbox" name="tag_id" value="{{#Tag}}{{ID}}{{/Tag}}"{{#Selected}} checked{{/Selected}}> <span>{{#Tag}}{{Name}} <code>{{Slug}}</code>{{/Tag}}</span></label>
          {{/TagChoices}}
          {{#TagChoices_none}}<p class="muted">No tags yet.</p>{{/TagChoices_none}}
        </fieldset>

        <div class="field">
          <label for="key-expires">Expires <span class="optional">optional</span></label>
          <input id="key-expires" type="text" name="expires_at" value="{{ExpiresAt}}" placeholder="2030-01-31" autocomplete="off" spellcheck="false">
          <p class="hint">Empty for no expiry; a date such as 2030-01-31 (the start of that day, UTC) or an RFC 3339 time such as 2030-01-31T12:00:00Z.</p>
        </div>

        <div class="form-actions">
          <button type="submit" id="key-submit">{{SubmitLabel}}</button>
          <a class="button button--quiet" href="/admin/api-keys">Cancel</a>
        </div>
      </form>
    </section>
    {{/Form}}
  </div>

  <aside class="detail-grid__side">
    {{#APIKey}}
    <section class="panel" aria-labelledby="key-facts-title">
      <h2 id="key-facts-title">Key</h2>
      <dl class="facts">
        <div><dt>Prefix</dt><dd><code id="key-prefix">{{KeyPrefix}}…</code></dd></div>
        <div><dt>Status</dt><dd><span class="badge {{StateBadge}}" id="key-state">{{StateLabel}}</span></dd></div>
        <div><dt>Scope</dt><dd>{{ScopeLabel}}</dd></div>
        <div><dt>Expires</dt><dd>{{#ExpiresAt}}<time datetime="{{ExpiresAt}}">{{ExpiresAtText}}</time>{{/ExpiresAt}}{{#ExpiresAt_none}}Never{{/ExpiresAt_none}}</dd></div>
        <div><dt>Last used</dt><dd>{{#LastUsedAt}}<time datetime="{{LastUsedAt}}">{{LastUsedAtText}}</time>{{/LastUsedAt}}{{#LastUsedAt_none}}Never{{/LastUsedAt_none}}</dd></div>
        <div><dt>Created</dt><dd><time datetime="{{CreatedAt}}">{{CreatedAtText}}</time></dd></div>
      </dl>
    </section>

    <section class="panel" id="preview" aria-labelledby="preview-title">
      <h2 id="preview-title">Projects this key can reach</h2>
      <p id="reach-count">{{ReachText}}</p>
      <ul class="link-list" id="accessible-projects">
        {{#AccessibleProjects}}<li><a href="/admin/projects/{{ID}}">{{Name}}</a> <code>{{Slug}}</code></li>{{/AccessibleProjects}}
      </ul>
      {{#AccessibleProjects_none}}<p class="muted">No active project matches this key's scope right now.</p>{{/AccessibleProjects_none}}
      {{#IsActive_none}}<p class="hint">The key is revoked: it reaches nothing until it is activated again. The list shows what it would reach.</p>{{/IsActive_none}}
      {{#IsExpired}}<p class="hint">The key has expired: its requests are refused until its expiry is moved or removed. The list shows what it would reach.</p>{{/IsExpired}}
    </section>

    <section class="panel" id="quick-start" aria-labelledby="quick-start-title">
      <h2 id="quick-start-title">Client quick start</h2>
      {{#QuickStartProject}}
      <p class="hint">List the projects the key sees, then ask for the latest release of <strong>{{Name}}</strong>; its answer names the download URL.</p>
      <pre id="quick-start-commands"><code>export TIDEWELL_API_KEY='{{#Form}}{{#RevealKey}}{{RevealKey}}{{/RevealKey}}{{#RevealKey_none}}paste-the-key-here{{/RevealKey_none}}{{/Form}}'
curl -H "Authorization: Bearer $TIDEWELL_API_KEY" {{BaseURL}}/api/v1/projects
curl -H "Authorization: Bearer $TIDEWELL_API_KEY" {{BaseURL}}/api/v1/projects/{{Slug}}/releases/latest</code></pre>
      {{/QuickStartProject}}
      {{#QuickStartProject_none}}
      <p class="hint">The key reaches no active project yet. Once it does, list them with:</p>
      <pre id="quick-start-commands"><code>export TIDEWELL_API_KEY='{{#Form}}{{#RevealKey}}{{RevealKey}}{{/RevealKey}}{{#RevealKey_none}}paste-the-key-here{{/RevealKey_none}}{{/Form}}'
curl -H "Authorization: Bearer $TIDEWELL_API_KEY" {{BaseURL}}/api/v1/projects</code></pre>
      {{/QuickStartProject_none}}
      <button type="button" class="button button--quiet button--small copy-button" data-copy-target="quick-start-commands" hidden>Copy commands</button>
    </section>

    <section class="panel panel--danger" aria-labelledby="toggle-title">
      <h2 id="toggle-title">{{ToggleLabel}}</h2>
      {{#IsActive}}<p class="muted">Revoking stops the key at once: its requests are refused with 401. Its settings stay, and you can activate it again.</p>{{/IsActive}}
      {{#IsActive_none}}<p class="muted">This key is revoked. Activating it restores it unchanged.</p>{{/IsActive_none}}
      <details class="confirm" id="toggle-confirm">
        <summary class="button button--danger">{{ToggleLabel}}…</summary>
        <form class="confirm__form" method="post" action="{{ToggleAction}}" id="toggle-form">
          <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
          <input type="hidden" name="state" value="{{ToggleState}}">
          <p>Are you sure?</p>
          <button class="button--danger-solid" type="submit">Confirm: {{ToggleLabel}}</button>
        </form>
      </details>
    </section>
    {{/APIKey}}
    {{#APIKey_none}}
    <section class="panel" aria-labelledby="key-help-title">
      <h2 id="key-help-title">Before you create it</h2>
      <ul class="help-list">
        <li>Give the key only the permissions its client needs; downloading is enough for an updater.</li>
        <li>Pick one scope mode. Allow lists see only what you tick; deny lists see every active project except what you tick.</li>
        <li>The raw key is shown once, right after creation, together with a ready <code>curl</code> command.</li>
      </ul>
    </section>
    {{/APIKey_none}}
  </aside>
</div>
<script src="/static/api_key_form.js" defer></script>
