{{%AUTOESCAPE context="HTML"}}
<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>{{Title}}</title>
<link rel="icon" href="/static/favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/static/app.css">
<script src="/static/copy.js" defer></script>
<script src="/static/upload.js" defer></script>
<script src="/static/tables.js" defer></script>
</head>
<body>
<a class="skip-link" href="#content">Skip to content</a>
{{>HEADER}}
<main class="page" id="content" tabindex="-1">
{{>FLASH}}
{{>CONTENT}}
</main>
{{>FOOTER}}
</body>
</html>
