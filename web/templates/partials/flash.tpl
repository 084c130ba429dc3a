{{%AUTOESCAPE context="HTML"}}
{{#Flash}}
<div class="flash flash--{{Kind}}" role="status">{{Message}}</div>
{{/Flash}}
