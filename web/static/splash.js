(function () {
  var lang = null;
  try {
    lang = localStorage.getItem("pel-lang");
  } catch (e) {}
  if (lang !== "fr" && lang !== "en") {
    lang = (navigator.language || "en").toLowerCase().indexOf("fr") === 0 ? "fr" : "en";
  }
  document.documentElement.lang = lang;
  var tag = document.querySelector(".tag");
  if (tag) tag.textContent = lang === "fr" ? "Vos QR codes dynamiques" : "Your dynamic QR codes";

  // The card is the window's drag region; its contents are not.
  var card = document.querySelector(".card");
  var host = window.__HOST__;
  if (!card || !host) return;
  card.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.target !== card) return;
    var cmd = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    host.invoke("plugin:window|" + cmd, { label: "splash" }).catch(function () {});
  });
})();
