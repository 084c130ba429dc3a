{{%AUTOESCAPE context="HTML"}}
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    <a class="button" href="/admin/projects/new">New project</a>
  </div>
</div>
<div class="table-wrap">
  <table class="data-table" id="projects-table">
    <thead>
      <tr>
        <th scope="col">Project</th>
        <th scope="col">Slug</th>
        <th scope="col">Status</th>
        <th scope="col" class="num">Tags</th>
        <th scope="col" class="num">Releases</th>
        <th scope="col">Updated</th>
      </tr>
    </thead>
    <tbody>
      {{#Projects}}
      <tr>
        {{#Project}}
        <td>
          <a class="row-title" href="/admin/projects/{{ID}}">{{Name}}</a>
          {{#Description}}<div class="muted clamp">{{Description}}</div>{{/Description}}
        </td>
        <td><code class="nowrap">{{Slug}}</code></td>
        <td>{{#IsActive}}<span class="badge badge--success">Active</span>{{/IsActive}}{{#IsActive_none}}<span class="badge">Archived</span>{{/IsActive_none}}</td>
        {{/Project}}
        <td class="num">{{TagCount}}</td>
        <td class="num">{{ReleaseCount}}</td>
        <td>{{#Project}}<time datetime="{{UpdatedAt}}">{{UpdatedAtText}}</time>{{/Project}}</td>
      </tr>
      {{/Projects}}
      {{#Projects_none}}
      <tr>
        <td colspan="6" class="empty">
          <p class="empty__title">No projects yet</p>
          <p>A project is one update stream with a stable slug. Create one to start uploading releases.</p>
          <a class="button" href="/admin/projects/new">Create the first project</a>
        </td>
      </tr>
      {{/Projects_none}}
    </tbody>
  </table>
</div>
