{{%AUTOESCAPE context="HTML"}}
<p class="breadcrumb"><a href="/admin/projects">Projects</a> / {{#Project}}{{Slug}}{{/Project}}</p>
<div class="page-head">
  {{>PAGE_HEADING}}
  <div class="page-head__actions">
    {{#Project}}<a class="button button--quiet" href="/admin/audit?target_type=project&amp;target_id={{ID}}" id="audit-link">Audit trail</a>{{/Project}}
    <a class="button" href="#upload" data-upload-open>Upload release</a>
  </div>
</div>

<section class="panel" aria-labelledby="overview-title">
  <h2 id="overview-title">Overview</h2>
  {{#Project}}
  <dl class="facts">
    <div><dt>Slug</dt><dd><code>{{Slug}}</code></dd></div>
    <div><dt>Status</dt><dd>{{#IsActive}}<span class="badge badge--success">Active</span>{{/IsActive}}{{#IsActive_none}}<span class="badge">Archived</span>{{/IsActive_none}}</dd></div>
    <div><dt>Created</dt><dd><time datetime="{{CreatedAt}}">{{CreatedAtText}}</time></dd></div>
    <div><dt>Updated</dt><dd><time datetime="{{UpdatedAt}}">{{UpdatedAtText}}</time></dd></div>
  </dl>
  {{/Project}}
  <dl class="facts">
    <div>
      <dt>Latest release</dt>
      <dd>
        {{#LatestRelease}}<strong>{{Version}}</strong>{{#Build}} · build {{Build}}{{/Build}}{{#Platform}} · {{Platform}}{{/Platform}} · {{SizeText}} · <time datetime="{{CreatedAt}}">{{CreatedAtText}}</time>{{/LatestRelease}}
        {{#LatestRelease_none}}<span class="muted">None yet</span>{{/LatestRelease_none}}
      </dd>
    </div>
    <div>
      <dt>Client API</dt>
      <dd>{{#Project}}<code id="latest-path">GET {{BaseURL}}/api/v1/projects/{{Slug}}/releases/latest</code>{{/Project}}</dd>
    </div>
  </dl>
</section>

<section class="releases" aria-labelledby="releases-title">
  <h2 class="section-title" id="releases-title">Releases</h2>
  <div class="table-wrap">
    <table class="data-table" id="releases-table">
      <thead>
        <tr>
          <th scope="col">Version</th>
          <th scope="col">File</th>
          <th scope="col" class="num">Size</th>
          <th scope="col">SHA-256 / SHA-512</th>
          <th scope="col">Uploaded</th>
          <th scope="col">Status</th>
          <th scope="col">Actions</th>
        </tr>
      </thead>
      <tbody>
        {{#Releases}}
        <tr>
          {{#Release}}
          <td>
            <strong>{{Version}}</strong>
            {{#Build}}<div class="muted">build {{Build}}</div>{{/Build}}
            {{#Platform}}<div class="muted">platform <code>{{Platform}}</code></div>{{/Platform}}
            {{#ReleaseNotes}}<details class="notes"><summary>Notes</summary><p>{{ReleaseNotes:pre_escape}}</p></details>{{/ReleaseNotes}}
          </td>
          <td>
            <span class="filename">{{Filename}}</span>
            <div class="muted">{{ContentType}}</div>
            <div class="muted"><code>/api/v1/releases/{{ID}}/download</code></div>
            <div class="muted" data-release-downloads="{{ID}}">{{Downloads}} downloads</div>
          </td>
          <td class="num" title="{{SizeBytes}} bytes">{{SizeText}}</td>
          <td class="checksum">
            <code class="checksum__value" id="sha-{{ID}}">{{ChecksumSHA256}}</code>
            <button type="button" class="button button--quiet button--small copy-button" data-copy-target="sha-{{ID}}" hidden>Copy</button>
            {{#ChecksumSHA512}}
            <code class="checksum__sha512" id="sha512-{{ID}}">{{ChecksumSHA512}}</code>
            <button type="button" class="button button--quiet button--small copy-button" data-copy-target="sha512-{{ID}}" hidden>Copy SHA-512</button>
            {{/ChecksumSHA512}}
            {{#ChecksumSHA512_none}}<div class="muted">no SHA-512 (stored before it was computed)</div>{{/ChecksumSHA512_none}}
          </td>
          <td>
            <time datetime="{{CreatedAt}}">{{CreatedAtText}}</time>
            {{#UploadedByEmail}}<div class="muted">by {{UploadedByEmail}}</div>{{/UploadedByEmail}}
            {{#UploadedByAPIKeyName}}<div class="muted">by API key {{UploadedByAPIKeyName}} <code>{{UploadedByAPIKeyPrefix}}…</code></div>{{/UploadedByAPIKeyName}}
          </td>
          <td>{{#IsActive}}<span class="badge badge--success">Active</span>{{/IsActive}}{{#IsActive_none}}<span class="badge">Inactive</span>{{/IsActive_none}}</td>
          <td class="release-actions">
            {{#IsActive}}
            <form method="post" action="{{ReleasesAction}}/{{ID}}/withdraw" id="withdraw-{{ID}}">
              <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
              <button class="button--small" type="submit" title="Clients stop seeing this release">Withdraw</button>
            </form>
            {{/IsActive}}
            {{#IsActive_none}}
            <form method="post" action="{{ReleasesAction}}/{{ID}}/restore" id="restore-{{ID}}">
              <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
              <button class="button--small" type="submit">Restore</button>
            </form>
            {{/IsActive_none}}
            <details class="confirm" id="notes-edit-{{ID}}">
              <summary class="button button--quiet button--small">Edit notes…</summary>
              <form class="confirm__form" method="post" action="{{ReleasesAction}}/{{ID}}/notes" id="notes-form-{{ID}}">
                <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
                <label class="visually-hidden" for="notes-{{ID}}">Release notes of {{Version}}</label>
                <textarea id="notes-{{ID}}" name="release_notes" rows="4">{{ReleaseNotes:pre_escape}}</textarea>
                <button class="button--small" type="submit">Save notes</button>
              </form>
            </details>
            <details class="confirm" id="delete-confirm-{{ID}}">
              <summary class="button button--danger button--small">Delete…</summary>
              <form class="confirm__form" method="post" action="{{ReleasesAction}}/{{ID}}/delete" id="delete-form-{{ID}}">
                <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
                <p>Delete {{Version}} and its artifact file for good?</p>
                <button class="button--danger-solid" type="submit">Confirm: delete release</button>
              </form>
            </details>
          </td>
          {{/Release}}
        </tr>
        {{/Releases}}
        {{#Releases_none}}
        <tr>
          <td colspan="7" class="empty">
            <p class="empty__title">No releases yet</p>
            <p>Upload the first artifact with the form below; clients see it as the latest release.</p>
          </td>
        </tr>
        {{/Releases_none}}
      </tbody>
    </table>
  </div>
  <nav class="pager" aria-label="Release pages">
    {{#NewestReleasesURL}}<a class="button button--quiet" href="{{NewestReleasesURL}}" id="newest-releases">Newest releases</a>{{/NewestReleasesURL}}
    {{#OlderReleasesURL}}<a class="button button--quiet" href="{{OlderReleasesURL}}" id="older-releases">Older releases</a>{{/OlderReleasesURL}}
  </nav>
</section>

<div class="detail-grid">
  <div class="detail-grid__main">
    {{#Upload}}
    <details class="panel upload-panel" id="upload"{{#UploadOpen}} open{{/UploadOpen}}>
      <summary class="upload-panel__summary"><h2 id="upload-title">Upload a release</h2></summary>
      <p class="hint">Files up to {{MaxUploadMB}} MB. Size, SHA-256 and SHA-512 checksums and content type are computed on the server.</p>
      {{#Error}}<div class="flash flash--error" role="alert" id="upload-error">{{Error}}</div>{{/Error}}
      <form class="form form--wide" method="post" action="{{Action}}" enctype="multipart/form-data" id="upload-form" data-upload-form>
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        <div class="form-row">
          <div class="field">
            <label for="release-version">Version</label>
            <input id="release-version" type="text" name="version" value="{{Version}}" required maxlength="100" autocomplete="off" spellcheck="false" placeholder="1.4.0">
          </div>
          <div class="field">
            <label for="release-build">Build <span class="optional">optional</span></label>
            <input id="release-build" type="text" name="build" value="{{Build}}" maxlength="100" autocomplete="off" spellcheck="false" placeholder="2025.03.01-1">
            <p class="hint">Tells apart two artifacts of the same version.</p>
          </div>
          <div class="field">
            <label for="release-platform">Platform <span class="optional">optional</span></label>
            <input id="release-platform" type="text" name="platform" value="{{Platform}}" maxlength="64" pattern="\s*[a-z0-9_\-]*\s*" autocomplete="off" spellcheck="false" placeholder="linux-x86_64">
            <p class="hint">Lower-case letters, digits, - and _. Empty: for any platform.</p>
          </div>
        </div>
        <div class="field">
          <label for="release-notes">Release notes <span class="optional">optional</span></label>
          <textarea id="release-notes" name="release_notes" rows="4">{{ReleaseNotes:pre_escape}}</textarea>
        </div>
        <div class="field">
          <label for="release-artifact">Artifact file</label>
          <input id="release-artifact" type="file" name="artifact" required>
          <p class="hint">Up to {{MaxUploadMB}} MB.</p>
        </div>
        <div class="upload-progress" id="upload-progress" data-upload-progress hidden>
          <progress id="upload-bar" max="100" value="0" data-upload-bar>0 %</progress>
          <span class="upload-progress__text" id="upload-percent" data-upload-text aria-live="polite">0 %</span>
          <span class="upload-progress__detail" id="upload-detail" data-upload-detail></span>
        </div>
        <p class="field-error" id="upload-failure" data-upload-failure hidden></p>
        <div class="form-actions">
          <button type="submit" id="upload-submit">Upload release</button>
          <button class="button button--quiet" type="button" id="upload-cancel" data-upload-cancel hidden>Cancel upload</button>
        </div>
      </form>
    </details>
    {{/Upload}}

    {{>DOWNLOAD_CHART}}
  </div>

  <aside class="detail-grid__side">
    <section class="panel" id="tags" aria-labelledby="tags-title">
      <h2 id="tags-title">Tags</h2>
      <ul class="chips" id="attached-tags">
        {{#Tags}}
        <li class="chip">
          <a href="/admin/tags/{{ID}}">{{Name}}</a>
          <form class="chip__form" method="post" action="{{AttachTagAction}}/{{ID}}/detach">
            <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
            <button class="chip__remove" type="submit" title="Detach {{Name}}" aria-label="Detach {{Name}}">×</button>
          </form>
        </li>
        {{/Tags}}
      </ul>
      {{#Tags_none}}<p class="muted">No tags attached yet.</p>{{/Tags_none}}
      <form class="inline-form" method="post" action="{{AttachTagAction}}" id="attach-tag-form">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        <label class="visually-hidden" for="attach-tag">Tag to attach</label>
        <select id="attach-tag" name="tag_id" required{{#AvailableTags_none}} disabled{{/AvailableTags_none}}>
          {{#AvailableTags}}<option value="{{ID}}">{{Name}} ({{Slug}})</option>{{/AvailableTags}}
          {{#AvailableTags_none}}<option value="">No other tags</option>{{/AvailableTags_none}}
        </select>
        <button class="button--small" type="submit"{{#AvailableTags_none}} disabled{{/AvailableTags_none}}>Attach</button>
      </form>
      <p class="hint"><a href="/admin/tags/new">Create a tag</a> to group projects for API key rules.</p>
    </section>

    {{#Form}}
    <section class="panel" aria-labelledby="edit-title">
      <h2 id="edit-title">Project settings</h2>
      <form class="form" method="post" action="{{Action}}" id="project-form">
        <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
        {{#Error}}<div class="flash flash--error" role="alert">{{Error}}</div>{{/Error}}
        <div class="field">
          <label for="project-name">Name</label>
          <input id="project-name" type="text" name="name" value="{{Name}}" required maxlength="200" autocomplete="off">
        </div>
        <div class="field">
          <label for="project-slug">Slug</label>
          <input id="project-slug" type="text" name="slug" value="{{Slug}}" maxlength="200" autocomplete="off" spellcheck="false">
          <p class="hint">Changing it changes the client API paths of this project.</p>
        </div>
        <div class="field">
          <label for="project-description">Description</label>
          <textarea id="project-description" name="description" rows="3">{{Description:pre_escape}}</textarea>
        </div>
        <div class="form-actions">
          <button type="submit">{{SubmitLabel}}</button>
        </div>
      </form>
    </section>
    {{/Form}}

    <section class="panel panel--danger" aria-labelledby="archive-title">
      <h2 id="archive-title">{{ArchiveLabel}}</h2>
      {{#Project}}
      {{#IsActive}}<p class="muted">Archived projects are hidden from every API key. Releases and tags stay, and you can restore the project at any time.</p>{{/IsActive}}
      {{#IsActive_none}}<p class="muted">This project is archived and hidden from every API key. Restoring makes it visible again under each key's rules.</p>{{/IsActive_none}}
      {{/Project}}
      <details class="confirm" id="archive-confirm">
        <summary class="button button--danger">{{ArchiveLabel}}…</summary>
        <form class="confirm__form" method="post" action="{{ArchiveAction}}">
          <input type="hidden" name="csrf_token" value="{{CSRFToken}}">
          <input type="hidden" name="state" value="{{ArchiveState}}">
          <p>Are you sure?</p>
          <button class="button--danger-solid" type="submit">Confirm: {{ArchiveLabel}}</button>
        </form>
      </details>
    </section>
  </aside>
</div>
