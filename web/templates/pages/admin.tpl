{{%AUTOESCAPE context="HTML"}}
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    <a class="button" href="/admin/projects/new">New project</a>
    <a class="button button--quiet" href="/admin/api-keys/new">New API key</a>
  </div>
</div>
<section class="metrics" aria-label="Summary">
  {{#Metrics}}
  <div class="metric">
    <p class="metric__label">{{Label}}</p>
    <p class="metric__value">{{Value}}</p>
    <p class="metric__text">{{Description}}</p>
  </div>
  {{/Metrics}}
</section>
<h2 class="section-title">Workspace</h2>
<section class="cards" aria-label="Workspace">
  {{#Links}}
  <a class="card card--link" href="{{Href}}">
    <h3 class="card__title">{{Label}}</h3>
    <p class="card__text">{{Description}}</p>
    <span class="card__href">{{Href}}</span>
  </a>
  {{/Links}}
</section>
