// The API key form: warns while the chosen scope reaches no active project
// (the server renders the same warning, so it also shows without script), and
// disables the submit button once the form is sent, so a double click posts
// once. The reach rule is the server's: see apikeys::ReachedProjects.
(function () {
  "use strict";

  var form = document.getElementById("api-key-form");
  if (!form) return;
  var warning = document.getElementById("scope-warning");

  function checkedValues(name) {
    var out = [];
    form.querySelectorAll('input[name="' + name + '"]:checked').forEach(function (box) {
      out.push(box.value);
    });
    return out;
  }

  function reached() {
    var mode = form.querySelector('input[name="scope_mode"]:checked');
    var modeValue = mode ? mode.value : "";
    var tags = checkedValues("tag_id");
    var count = 0;
    form.querySelectorAll('input[name="project_id"]').forEach(function (box) {
      if (box.dataset.active !== "1") return;
      var carried = (box.dataset.tags || "").split(" ").filter(function (id) {
        return id !== "";
      });
      var tagged = carried.some(function (id) {
        return tags.indexOf(id) >= 0;
      });
      var sees =
        modeValue === "all_projects" ||
        (modeValue === "project_allow_list" && box.checked) ||
        (modeValue === "project_deny_list" && !box.checked) ||
        (modeValue === "tag_allow_list" && tagged) ||
        (modeValue === "tag_deny_list" && !tagged);
      if (sees) count += 1;
    });
    return count;
  }

  function update() {
    if (warning) warning.hidden = reached() > 0;
  }

  form.addEventListener("change", update);
  update();

  function buttons() {
    return form.querySelectorAll('button[type="submit"]');
  }

  // A page brought back by the history is a form not sent yet.
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    form.dataset.sent = "";
    buttons().forEach(function (button) {
      button.disabled = false;
    });
  });

  form.addEventListener("submit", function (event) {
    if (form.dataset.sent === "1") {
      event.preventDefault();
      return;
    }
    form.dataset.sent = "1";
    buttons().forEach(function (button) {
      // Disabled after this turn, so the click that submits still counts.
      setTimeout(function () {
        button.disabled = true;
      }, 0);
    });
  });
})();
