// The window shows this page in place of the interface once the interface's
// page has stopped several times in a row; the host gives, as "page", the
// address to load again (a path on this origin).
(function () {
  function stored(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  var lang = stored("pel-lang");
  if (lang !== "fr" && lang !== "en") {
    lang = (navigator.language || "en").toLowerCase().indexOf("fr") === 0 ? "fr" : "en";
  }
  var texts = {
    fr: { title: "Pelmora s'est arrêté de façon inattendue.", again: "Recharger" },
    en: { title: "Pelmora stopped unexpectedly.", again: "Load again" },
  }[lang];
  document.documentElement.lang = lang;

  var theme = stored("pel-theme");
  var dark = null;
  try {
    dark = window.matchMedia("(prefers-color-scheme: dark)");
  } catch (e) {}
  function applyTheme() {
    var isDark = theme === "dark" || (theme !== "light" && !!dark && dark.matches);
    document.documentElement.setAttribute("data-theme", isDark ? "dark" : "light");
  }
  applyTheme();
  if (dark && dark.addEventListener) dark.addEventListener("change", applyTheme);

  var title = document.querySelector(".title");
  var again = document.querySelector(".again");
  if (title) title.textContent = texts.title;
  if (!again) return;
  again.textContent = texts.again;
  // Only an address of this origin, read as the browser itself reads it
  // (tabs and line breaks dropped before the host): anything else loads "/".
  var page = "/";
  try {
    var asked = new URLSearchParams(location.search).get("page");
    if (asked) {
      var url = new URL(asked, location.href);
      if (url.protocol === location.protocol && url.host === location.host) page = url.pathname + url.search + url.hash;
    }
  } catch (e) {}
  again.addEventListener("click", function () {
    location.replace(page);
  });
})();
