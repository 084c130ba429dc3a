// Tables that are wider than their frame get a caption above them saying
// that they scroll sideways; it goes away when the table fits again (a
// wider window, a rotated phone). The edge shadows of app.css are the cue
// without script.
(function () {
  "use strict";

  function update(frame, caption) {
    caption.hidden = frame.scrollWidth <= frame.clientWidth;
  }

  function init() {
    if (!window.ResizeObserver) return;
    var frames = document.querySelectorAll(".table-wrap");
    Array.prototype.forEach.call(frames, function (frame) {
      var caption = document.createElement("p");
      caption.className = "table-hint";
      caption.textContent = "Scroll sideways to see every column →";
      caption.hidden = true;
      frame.parentNode.insertBefore(caption, frame);
      var observer = new ResizeObserver(function () {
        update(frame, caption);
      });
      observer.observe(frame);
      if (frame.firstElementChild) observer.observe(frame.firstElementChild);
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init);
  } else {
    init();
  }
})();
