{{%AUTOESCAPE context="HTML"}}
<section class="panel" id="top-projects" aria-labelledby="top-projects-title">
  <h2 id="top-projects-title">Top projects, last 7 days</h2>
  <div class="table-wrap">
    <table class="data-table data-table--compact" id="top-projects-table">
      <thead><tr><th scope="col">Project</th><th scope="col" class="num">Downloads</th><th scope="col" class="num">Sent</th></tr></thead>
      <tbody>
        {{#TopProjects}}<tr><td><a href="{{Href}}">{{Name}}</a></td><td class="num">{{Downloads}}</td><td class="num">{{BytesText}}</td></tr>{{/TopProjects}}
        {{#TopProjects_none}}<tr><td colspan="3" class="empty">No downloads in the last 7 days.</td></tr>{{/TopProjects_none}}
      </tbody>
    </table>
  </div>
</section>
