{{%AUTOESCAPE context="HTML"}}
<p class="breadcrumb"><a href="/admin/projects">Projects</a> / New</p>
{{>PAGE_HEADING}}
{{#Form}}
<section class="panel">
  <form class="form" method="post" action="{{Action}}" id="project-form">
    <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
    {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
    <div class="field">
      <label for="project-name">Name</label>
      <input id="project-name" type="text" name="name" value="{{Name}}" required maxlength="200" autocomplete="off">
      <p class="hint">What operators see, for example “Desktop App”.</p>
    </div>
    <div class="field">
      <label for="project-slug">Slug <span class="optional">optional</span></label>
      <input id="project-slug" type="text" name="slug" value="{{Slug}}" maxlength="200" autocomplete="off" spellcheck="false">
      <p class="hint">Lower-case letters, digits and dashes, used in client API paths. Leave it empty to derive it from the name.</p>
    </div>
    <div class="field">
      <label for="project-description">Description <span class="optional">optional</span></label>
      <textarea id="project-description" name="description" rows="4">{{Description:pre_escape}}</textarea>
    </div>
    <div class="form-actions">
      <button type="submit">{{SubmitLabel}}</button>
      <a class="button button--quiet" href="/admin/projects">Cancel</a>
    </div>
  </form>
</section>
{{/Form}}
