// The window's page when the page it showed kept ending its process: the
// shell stops loading it again on its own and shows this instead. "Reload"
// goes back through the start page, which opens the application as soon as
// the server answers.
(function () {
  "use strict";

  const START_PAGE = "index.html";

  const STRINGS = {
    en: {
      stopped: "The page stopped working",
      reload: "Reload",
    },
    ar: {
      stopped: "توقفت الصفحة عن العمل",
      reload: "إعادة التحميل",
    },
    fr: {
      stopped: "La page a cessé de fonctionner",
      reload: "Recharger",
    },
  };

  function chooseLanguage() {
    const preferred = String(navigator.language || "en").slice(0, 2).toLowerCase();
    return Object.prototype.hasOwnProperty.call(STRINGS, preferred) ? preferred : "en";
  }

  const language = chooseLanguage();
  const texts = STRINGS[language];
  document.documentElement.lang = language;
  document.documentElement.dir = language === "ar" ? "rtl" : "ltr";

  const message = document.getElementById("message");
  const reloadButton = document.getElementById("reload");
  message.textContent = texts.stopped;
  reloadButton.textContent = texts.reload;

  // The shell hands this page the start address's query (a development
  // target); the start page checks it as it always does. Replacing keeps this
  // page out of the history, as the start page keeps itself out.
  function onReloadClick() {
    location.replace(START_PAGE + location.search);
  }

  reloadButton.addEventListener("click", onReloadClick);
  reloadButton.focus();
})();
