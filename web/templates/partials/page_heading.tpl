{{%AUTOESCAPE context="HTML"}}
<div class="hero page-head__text">
  <p class="eyebrow">{{Eyebrow}}</p>
  <h1>{{Heading}}</h1>
  <p class="lead">{{Description}}</p>
</div>
