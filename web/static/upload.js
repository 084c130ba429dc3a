// Upload progress: a form marked data-upload-form is sent with
// XMLHttpRequest, so the page can show how much of the file has gone out.
// The same multipart body is posted; the CSRF token also travels in the
// X-CSRF-Token header, which lets the server read it without parsing the
// body first. Without script the form posts normally. While the file goes
// out the page shows bytes sent, speed and time left, and Cancel aborts the
// request (the server drops what it received of a broken body).
(function () {
  "use strict";

  // Bytes as the server's pages write them: 1,024 per unit, one decimal below 100.
  function formatBytes(bytes) {
    if (bytes < 1024) return Math.max(0, Math.round(bytes)) + " B";
    var units = ["KB", "MB", "GB", "TB"];
    var value = bytes / 1024;
    var unit = 0;
    while (unit + 1 < units.length && value >= 1023.95) {
      value /= 1024;
      unit++;
    }
    return (value < 99.95 ? value.toFixed(1) : value.toFixed(0)) + " " + units[unit];
  }

  function formatTimeLeft(seconds) {
    if (seconds < 60) return "about " + Math.max(1, Math.round(seconds)) + " s left";
    if (seconds < 3600) return "about " + Math.round(seconds / 60) + " min left";
    return "about " + (seconds / 3600).toFixed(1) + " h left";
  }

  // The speed over the last few seconds, so that it follows a changing link
  // rather than the average since the start.
  function speedMeter() {
    var samples = [];
    return function (loaded) {
      var now = Date.now();
      samples.push({ at: now, loaded: loaded });
      while (samples.length > 2 && now - samples[0].at > 3000) samples.shift();
      var first = samples[0];
      var seconds = (now - first.at) / 1000;
      return seconds > 0.25 ? (loaded - first.loaded) / seconds : 0;
    };
  }

  function setDetail(form, text) {
    var detail = form.querySelector("[data-upload-detail]");
    if (detail) detail.textContent = text;
  }

  function showTransfer(form, loaded, total, speed) {
    var parts = [formatBytes(loaded) + " of " + formatBytes(total)];
    if (speed > 0) {
      parts.push(formatBytes(speed) + "/s");
      if (loaded < total) parts.push(formatTimeLeft((total - loaded) / speed));
    }
    setDetail(form, parts.join(" · "));
  }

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

  function setBusy(form, busy) {
    var button = form.querySelector("button[type=submit]");
    if (button) button.disabled = busy;
    var cancel = form.querySelector("[data-upload-cancel]");
    if (cancel) cancel.hidden = !busy;
  }

  // kind "notice" is for what the operator chose, such as a cancel.
  function showFailure(form, message, state, kind) {
    var box = form.querySelector("[data-upload-failure]");
    if (box) {
      box.textContent = message;
      if (kind) box.setAttribute("data-kind", kind);
      else box.removeAttribute("data-kind");
      box.hidden = false;
    }
    form.setAttribute("data-upload-state", state || "failed");
    setBusy(form, false);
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

    var speed = speedMeter();
    xhr.upload.addEventListener("progress", function (event) {
      if (!event.lengthComputable || event.total <= 0) return;
      setProgress(form, (event.loaded * 100) / event.total);
      showTransfer(form, event.loaded, event.total, speed(event.loaded));
    });
    xhr.upload.addEventListener("load", function () {
      setProgress(form, 100);
      form.setAttribute("data-upload-state", "processing");
      // The file is out; the server is checking it, and there is nothing left to cancel.
      var cancel = form.querySelector("[data-upload-cancel]");
      if (cancel) cancel.hidden = true;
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
      var progress = form.querySelector("[data-upload-progress]");
      if (progress) progress.hidden = true;
      showFailure(form, "Upload cancelled.", "cancelled", "notice");
    });

    var cancel = form.querySelector("[data-upload-cancel]");
    if (cancel) cancel.onclick = function () {
      xhr.abort();
    };

    var progress = form.querySelector("[data-upload-progress]");
    if (progress) progress.hidden = false;
    var failure = form.querySelector("[data-upload-failure]");
    if (failure) failure.hidden = true;
    setBusy(form, true);
    form.setAttribute("data-upload-state", "uploading");
    setProgress(form, 0);
    setDetail(form, "");
    xhr.send(new FormData(form));
  }

  // The "Upload release" link unfolds the form it points at.
  function openTarget(hash) {
    var target = hash && hash.length > 1 ? document.getElementById(hash.slice(1)) : null;
    if (target && target.tagName === "DETAILS") target.open = true;
  }

  function init() {
    var openers = document.querySelectorAll("a[data-upload-open]");
    Array.prototype.forEach.call(openers, function (link) {
      link.addEventListener("click", function () {
        openTarget(link.hash);
      });
    });
    openTarget(window.location.hash);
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
