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
{{>TOP_PROJECTS}}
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
<section class="panel" aria-labelledby="signing-title">
  <h2 id="signing-title">Signing</h2>
  {{#Signing}}
  <p>Releases are signed with key <code>{{KeyID}}</code>. Updaters verify them with its public key:</p>
  <dl class="facts">
    <div><dt>minisign</dt><dd><code>{{Minisign}}</code></dd></div>
    <div><dt>Tauri <code>pubkey</code></dt><dd><code>{{Tauri}}</code></dd></div>
    <div><dt>Sparkle <code>SUPublicEDKey</code></dt><dd><code>{{Sparkle}}</code></dd></div>
  </dl>
  {{/Signing}}
  {{#Signing_none}}
  <p>Releases are not signed: set <code>SIGNING_KEY_FILE</code> or <code>SIGNING_KEY_GENERATE=true</code>.</p>
  {{/Signing_none}}
</section>
