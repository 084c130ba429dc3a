{{%AUTOESCAPE context="HTML"}}
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    <a class="button" href="/admin/tags/new">New tag</a>
  </div>
</div>
<div class="table-wrap">
  <table class="data-table" id="tags-table">
    <thead>
      <tr>
        <th scope="col">Tag</th>
        <th scope="col">Slug</th>
        <th scope="col" class="num">Projects</th>
        <th scope="col">Updated</th>
      </tr>
    </thead>
    <tbody>
      {{#Tags}}
      <tr>
        {{#Tag}}
        <td>
          <a class="row-title" href="/admin/tags/{{ID}}">{{Name}}</a>
          {{#Description}}<div class="muted clamp">{{Description}}</div>{{/Description}}
        </td>
        <td><code class="nowrap">{{Slug}}</code></td>
        {{/Tag}}
        <td class="num">{{#ProjectCount}}{{ProjectCount}}{{/ProjectCount}}{{#ProjectCount_none}}<span class="muted">unused</span>{{/ProjectCount_none}}</td>
        <td>{{#Tag}}<time datetime="{{UpdatedAt}}">{{UpdatedAtText}}</time>{{/Tag}}</td>
      </tr>
      {{/Tags}}
      {{#Tags_none}}
      <tr>
        <td colspan="4" class="empty">
          <p class="empty__title">No tags yet</p>
          <p>Tags group projects, so one API key rule can cover many of them.</p>
          <a class="button" href="/admin/tags/new">Create the first tag</a>
        </td>
      </tr>
      {{/Tags_none}}
    </tbody>
  </table>
</div>
