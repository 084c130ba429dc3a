{{%AUTOESCAPE context="HTML"}}
<p class="breadcrumb"><a href="/admin/tags">Tags</a> / {{#Tag}}{{Slug}}{{/Tag}}{{#Tag_none}}New{{/Tag_none}}</p>
<div class="page-head">
  {{>PAGE_HEADING}}
  {{#Tag}}
  <div class="page-head__actions">
    <a class="button button--quiet" href="/admin/audit?target_type=tag&amp;target_id={{ID}}" id="audit-link">Audit trail</a>
  </div>
  {{/Tag}}
</div>
<div class="detail-grid">
  <div class="detail-grid__main">
    {{#Form}}
    <section class="panel" aria-labelledby="tag-form-title">
      <h2 id="tag-form-title">{{#Tag}}Tag settings{{/Tag}}{{#Tag_none}}New tag{{/Tag_none}}</h2>
      <form class="form" method="post" action="{{Action}}" id="tag-form">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
        <div class="field">
          <label for="tag-name">Name</label>
          <input id="tag-name" type="text" name="name" value="{{Name}}" required maxlength="200" autocomplete="off">
          <p class="hint">For example “Beta Channel”.</p>
        </div>
        <div class="field">
          <label for="tag-slug">Slug <span class="optional">optional</span></label>
          <input id="tag-slug" type="text" name="slug" value="{{Slug}}" maxlength="200" autocomplete="off" spellcheck="false">
          <p class="hint">Lower-case letters, digits and dashes. Leave it empty to derive it from the name.</p>
        </div>
        <div class="field">
          <label for="tag-description">Description <span class="optional">optional</span></label>
          <textarea id="tag-description" name="description" rows="3">{{Description:pre_escape}}</textarea>
        </div>
        <div class="form-actions">
          <button type="submit">{{SubmitLabel}}</button>
          <a class="button button--quiet" href="/admin/tags">Cancel</a>
        </div>
      </form>
    </section>
    {{/Form}}
  </div>

  {{#Tag}}
  <aside class="detail-grid__side">
    <section class="panel" aria-labelledby="tag-projects-title">
      <h2 id="tag-projects-title">Projects with this tag</h2>
      <ul class="link-list" id="tag-projects">
        {{#Projects}}
        <li>
          <a href="/admin/projects/{{ID}}">{{Name}}</a> <code>{{Slug}}</code>
          {{#IsActive_none}}<span class="badge">Archived</span>{{/IsActive_none}}
        </li>
        {{/Projects}}
      </ul>
      {{#Projects_none}}<p class="muted">No project carries this tag yet. Attach it from a project's page.</p>{{/Projects_none}}
    </section>

    <section class="panel panel--danger" aria-labelledby="delete-title">
      <h2 id="delete-title">Delete tag</h2>
      {{#Form}}
      {{#CanDelete}}
      <p class="muted">No project carries this tag, so it can be deleted. API key rules that name it are removed with it.</p>
      <details class="confirm" id="delete-confirm">
        <summary class="button button--danger">Delete tag…</summary>
        <form class="confirm__form" method="post" action="{{DeleteAction}}" id="delete-tag-form">
          <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
          <p>This cannot be undone.</p>
          <button class="button--danger-solid" type="submit">Confirm: delete tag</button>
        </form>
      </details>
      {{/CanDelete}}
      {{#CanDelete_none}}<p class="muted" id="delete-blocked">Detach this tag from every project above before deleting it.</p>{{/CanDelete_none}}
      {{/Form}}
    </section>
  </aside>
  {{/Tag}}
</div>
