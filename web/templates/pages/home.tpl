{{%AUTOESCAPE context="HTML"}}
<section class="hero">
  <p class="eyebrow">{{Eyebrow}}</p>
  <h1>{{Heading}}</h1>
  <p class="lead">{{Description}}</p>
  <p class="base-url">Base URL <code>{{BaseURL}}</code></p>
</section>
<section class="cards" aria-label="Where to go next">
  {{#Links}}
  <a class="card card--link" href="{{Href}}">
    <h2 class="card__title">{{Label}}</h2>
    <p class="card__text">{{Description}}</p>
    <span class="card__href">{{Href}}</span>
  </a>
  {{/Links}}
</section>
