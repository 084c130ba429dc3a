{{%AUTOESCAPE context="HTML"}}
{{>PAGE_HEADING}}
<section class="panel" aria-labelledby="audit-filter-title">
  <h2 id="audit-filter-title">Filter</h2>
  <form class="form" method="get" action="/admin/audit" id="audit-filter">
    <div class="form-row">
      <div class="field">
        <label for="audit-action">Action</label>
        <select id="audit-action" name="action">
          {{#ActionChoices}}<option value="{{Value}}"{{#Selected}} selected{{/Selected}}>{{Label}}</option>{{/ActionChoices}}
        </select>
      </div>
      <div class="field">
        <label for="audit-actor">Actor</label>
        <select id="audit-actor" name="actor">
          {{#ActorChoices}}<option value="{{Value}}"{{#Selected}} selected{{/Selected}}>{{Label}}</option>{{/ActorChoices}}
        </select>
      </div>
      <div class="field">
        <label for="audit-target-type">Target</label>
        <select id="audit-target-type" name="target_type">
          {{#TargetTypeChoices}}<option value="{{Value}}"{{#Selected}} selected{{/Selected}}>{{Label}}</option>{{/TargetTypeChoices}}
        </select>
      </div>
      {{#Filter}}
      <div class="field">
        <label for="audit-target-id">Target ID <span class="optional">optional</span></label>
        <input id="audit-target-id" type="number" name="target_id" min="1" step="1" value="{{TargetID}}">
      </div>
      {{/Filter}}
    </div>
    <div class="form-actions">
      <button type="submit">Apply</button>
      {{#Filter}}{{#Active}}<a class="button button--quiet" href="/admin/audit" id="audit-clear">Clear filters</a>{{/Active}}{{/Filter}}
    </div>
  </form>
</section>

<div class="table-wrap">
  <table class="data-table" id="audit-table">
    <thead>
      <tr>
        <th scope="col">Time</th>
        <th scope="col">Actor</th>
        <th scope="col">Action</th>
        <th scope="col">Target</th>
        <th scope="col">Summary</th>
        <th scope="col">Address</th>
      </tr>
    </thead>
    <tbody>
      {{#Entries}}
      <tr data-entry="{{ID}}">
        <td><time class="nowrap" datetime="{{CreatedAt}}">{{CreatedAtText}}</time></td>
        <td>
          {{#ActorLabel}}<a href="{{ActorHref}}">{{#ActorIsKey}}<code>{{ActorLabel}}…</code>{{/ActorIsKey}}{{#ActorIsKey_none}}{{ActorLabel}}{{/ActorIsKey_none}}</a>{{/ActorLabel}}
          {{#ActorLabel_none}}<span class="muted">nobody</span>{{/ActorLabel_none}}
        </td>
        <td><a href="{{ActionHref}}"><code class="nowrap">{{Action}}</code></a></td>
        <td class="nowrap">
          {{TargetType}}
          {{#TargetID}}<a href="{{TargetHref}}">#{{TargetID}}</a>{{/TargetID}}
          {{#TargetPage}}<a class="muted" href="{{TargetPage}}">open</a>{{/TargetPage}}
        </td>
        <td>
          <dl class="audit-summary">
            {{#Summary}}<div><dt>{{Key}}</dt><dd>{{Value}}</dd></div>{{/Summary}}
          </dl>
        </td>
        <td><code class="nowrap">{{ClientAddr}}</code></td>
      </tr>
      {{/Entries}}
      {{#Entries_none}}
      <tr>
        <td colspan="6" class="empty">
          <p class="empty__title">No entries</p>
          {{#Filter}}{{#Active}}<p>Nothing matches these filters.</p>{{/Active}}{{#Active_none}}<p>Changes and sign-ins appear here as they happen.</p>{{/Active_none}}{{/Filter}}
        </td>
      </tr>
      {{/Entries_none}}
    </tbody>
  </table>
</div>
<p class="form-actions" id="audit-pages">
  {{#NewestHref}}<a class="button button--quiet" href="{{NewestHref}}">Newest entries</a>{{/NewestHref}}
  {{#OlderHref}}<a class="button" href="{{OlderHref}}" id="audit-older">Older entries</a>{{/OlderHref}}
</p>
