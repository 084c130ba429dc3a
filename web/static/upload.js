// Upload progress: a form marked data-upload-form is sent with
// XMLHttpRequest, so the page can show how much of the file has gone out.
// The same multipart body is posted; the CSRF token also travels in the
// X-CSRF-Token header, which lets the server read it without parsing the
// body first. Without script the form posts normally.
(function () {
  "use strict";

  function requestPath(form) {
    var url = new URL(form.action, window.location.href);
    return url.href;
  }

  function setProgress(form, percent) {
    var bar = form.querySelector("[data-upload-bar]");
    var text = form.querySelector("[data-upload-text]");
    var value = Math.max(0, Math.min(100, Math.floor(percent)));
    if (bar) {
      bar.value = value;
      bar.textContent = value + " %";
    }
    if (text) text.textContent = value === 100 ? "100 % · checking and storing…" : value + " %";
  }

  function showFailure(form, message) {
    var box = form.querySelector("[data-upload-failure]");
    if (box) {
      box.textContent = message;
      box.hidden = false;
    }
    form.setAttribute("data-upload-state", "failed");
    var button = form.querySelector("button[type=submit]");
    if (button) button.disabled = false;
  }

  function replaceDocument(html) {
    document.open();
    document.write(html);
    document.close();
  }

  function send(form) {
    var xhr = new XMLHttpRequest();
    var url = requestPath(form);
    var token = form.querySelector("input[name=csrf_token]");
    xhr.open("POST", url);
    if (token) xhr.setRequestHeader("X-CSRF-Token", token.value);

    xhr.upload.addEventListener("progress", function (event) {
      if (event.lengthComputable && event.total > 0) setProgress(form, (event.loaded * 100) / event.total);
    });
    xhr.upload.addEventListener("load", function () {
      setProgress(form, 100);
      form.setAttribute("data-upload-state", "processing");
    });

    xhr.addEventListener("load", function () {
      // A 303 is followed by the browser: the final URL differs from the post's.
      if (xhr.responseURL && xhr.responseURL !== url && xhr.status >= 200 && xhr.status < 300) {
        form.setAttribute("data-upload-state", "done");
        window.location.assign(xhr.responseURL);
        return;
      }
      if (xhr.status === 400 || xhr.status === 409) {
        // The server answered with the project page and the form's error.
        replaceDocument(xhr.responseText);
        return;
      }
      var detail = (xhr.responseText || "").trim().split("\n")[0];
      showFailure(form, "Upload failed (" + xhr.status + ")" + (detail ? ": " + detail : "."));
    });
    xhr.addEventListener("error", function () {
      showFailure(form, "Upload failed: the connection to the server was lost.");
    });
    xhr.addEventListener("abort", function () {
      showFailure(form, "Upload cancelled.");
    });

    var progress = form.querySelector("[data-upload-progress]");
    if (progress) progress.hidden = false;
    var failure = form.querySelector("[data-upload-failure]");
    if (failure) failure.hidden = true;
    var button = form.querySelector("button[type=submit]");
    if (button) button.disabled = true;
    form.setAttribute("data-upload-state", "uploading");
    setProgress(form, 0);
    xhr.send(new FormData(form));
  }

  function init() {
    if (!window.XMLHttpRequest || !window.FormData) return;
    var forms = document.querySelectorAll("form[data-upload-form]");
    Array.prototype.forEach.call(forms, function (form) {
      form.addEventListener("submit", function (event) {
        if (!form.checkValidity()) return;
        event.preventDefault();
        send(form);
      });
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init);
  } else {
    init();
  }
})();
