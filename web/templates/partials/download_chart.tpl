{{%AUTOESCAPE context="HTML"}}
{{#DownloadChart}}
<section class="panel downloads" id="downloads" aria-labelledby="downloads-title">
  <h2 id="downloads-title">Downloads</h2>
  <p class="muted" id="downloads-total">{{TotalDownloads}} downloads, {{TotalBytesText}} sent in the last 30 days (UTC). Counts are written every few seconds.</p>
  <div class="downloads__body">
    <svg class="downloads__chart" id="downloads-chart" viewBox="{{ViewBox}}" role="img" aria-label="{{AriaLabel}}" preserveAspectRatio="xMidYMid meet">
      <line class="downloads__axis" x1="{{AxisLeft}}" y1="{{AxisBottom}}" x2="{{AxisRight}}" y2="{{AxisBottom}}"></line>
      <line class="downloads__axis" x1="{{AxisLeft}}" y1="{{AxisTop}}" x2="{{AxisLeft}}" y2="{{AxisBottom}}"></line>
      {{#CountLabels}}<text class="downloads__label" x="{{X}}" y="{{Y}}" text-anchor="end">{{Text}}</text>{{/CountLabels}}
      {{#DayLabels}}<text class="downloads__label" x="{{X}}" y="{{Y}}" text-anchor="middle">{{Text}}</text>{{/DayLabels}}
      {{#Bars}}<rect class="downloads__bar" x="{{X}}" y="{{Y}}" width="{{Width}}" height="{{Height}}" data-date="{{Date}}" data-downloads="{{Downloads}}"><title>{{Title}}</title></rect>{{/Bars}}
    </svg>
    <details class="downloads__table">
      <summary>Table of the same numbers</summary>
      <div class="table-wrap">
        <table class="data-table data-table--compact" id="downloads-table">
          <thead><tr><th scope="col">Date (UTC)</th><th scope="col" class="num">Downloads</th><th scope="col" class="num">Sent</th></tr></thead>
          <tbody>
            {{#Bars}}<tr><td>{{Date}}</td><td class="num">{{Downloads}}</td><td class="num">{{BytesText}}</td></tr>{{/Bars}}
          </tbody>
        </table>
      </div>
    </details>
  </div>
</section>
{{/DownloadChart}}
