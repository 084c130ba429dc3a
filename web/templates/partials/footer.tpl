{{%AUTOESCAPE context="HTML"}}
<footer class="site-footer">
  <p>Tidewell · self-hosted release distribution</p>
</footer>
