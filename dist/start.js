// Start page of the Velmora window: probes the production server and replaces
// itself with the live application as soon as the server answers. While the
// server cannot be reached it says so, retries on its own and, where downtime
// mode has been set up for this user, counts down into it.
(function () {
  "use strict";

  const PRODUCTION_URL = "https://app.velmora.example";
  const HEALTH_PATH = "/api/health";
  const DOWNTIME_PATH = "/downtime";
  const RETRY_SECONDS = 5;
  const PROBE_TIMEOUT_MS = 8000;
  const DOWNTIME_COUNTDOWN_SECONDS = 5;
  const LOOPBACK_HOSTS = ["localhost", "127.0.0.1"];
  const TARGET_SCHEMES = ["http:", "https:"];
  const PROVISIONED_COMMAND = "downtime_is_provisioned";
  const OFFLINE_PARAMETER = "offline";
  const OFFLINE_VALUE = "1";

  const STRINGS = {
    en: {
      connecting: "Connecting to Velmora…",
      offline: "Can't reach Velmora. Check this computer's internet connection. Trying again automatically.",
      retry: "Try again",
      downtime: "Open downtime mode",
      downtimeCountdown: "Opening downtime mode in {n}…",
    },
    ar: {
      connecting: "جارٍ الاتصال بـ Velmora…",
      offline: "تعذّر الاتصال بـ Velmora. تحقق من اتصال هذا الحاسوب بالإنترنت. ستُعاد المحاولة تلقائيًا.",
      retry: "إعادة المحاولة",
      downtime: "فتح وضع التوقف",
      downtimeCountdown: "سيُفتح وضع التوقف خلال {n}…",
    },
    fr: {
      connecting: "Connexion à Velmora…",
      offline: "Impossible de joindre Velmora. Vérifiez la connexion Internet de cet ordinateur. Nouvelle tentative automatique.",
      retry: "Réessayer",
      downtime: "Ouvrir le mode hors ligne",
      downtimeCountdown: "Ouverture du mode hors ligne dans {n}…",
    },
  };

  function chooseLanguage() {
    const preferred = String(navigator.language || "en").slice(0, 2).toLowerCase();
    return Object.prototype.hasOwnProperty.call(STRINGS, preferred) ? preferred : "en";
  }

  // Only the production origin or a loopback development server may ever be
  // opened, so anything else in "target" silently means production. The
  // scheme is checked too: a URL such as javascript://localhost/ has the host
  // "localhost" but no origin of its own to open.
  function resolveTarget() {
    let raw = null;
    try {
      raw = new URLSearchParams(location.search).get("target");
    } catch (e) {
      raw = null;
    }
    if (raw) {
      try {
        const url = new URL(raw);
        if (TARGET_SCHEMES.indexOf(url.protocol) !== -1 && LOOPBACK_HOSTS.indexOf(url.hostname) !== -1) {
          return url.origin;
        }
      } catch (e) {
        // Not an absolute URL.
      }
    }
    return PRODUCTION_URL;
  }

  // The shell opens the page with offline=1 when a load of the application
  // has just failed in the network: the page then starts as if its first
  // probe had failed. The parameter only changes when the first probe is
  // made, never where the page may go.
  function openedOffline() {
    try {
      return new URLSearchParams(location.search).get(OFFLINE_PARAMETER) === OFFLINE_VALUE;
    } catch (e) {
      return false;
    }
  }

  // An older shell, a missing bridge or any refusal all mean "not
  // provisioned": the page then behaves as if downtime mode did not exist.
  function askProvisioned() {
    try {
      const shell = window.__VELMORA_SHELL__;
      if (shell && typeof shell.invoke === "function") {
        return Promise.resolve(shell.invoke(PROVISIONED_COMMAND)).then(
          function (answer) { return answer === true; },
          function () { return false; }
        );
      }
    } catch (e) {
      // Asking failed outright; fall through.
    }
    return Promise.resolve(false);
  }

  const language = chooseLanguage();
  const texts = STRINGS[language];
  document.documentElement.lang = language;
  document.documentElement.dir = language === "ar" ? "rtl" : "ltr";

  const target = resolveTarget();

  const message = document.getElementById("message");
  const spinner = document.getElementById("spinner");
  const retryButton = document.getElementById("retry");
  const downtimeButton = document.getElementById("downtime");
  const downtimeNote = document.getElementById("downtime-note");
  retryButton.textContent = texts.retry;
  downtimeButton.textContent = texts.downtime;

  const provisioned = askProvisioned();

  let timer = null;
  let countdownTimer = null;
  let countdownCancelled = false;
  // Identifies the newest probe. The "online" event can start a probe while
  // another is still in flight; only the newest one may report a failure, so
  // the page does not say "offline" while a newer probe is still running and
  // each round of probing schedules exactly one retry.
  let attempt = 0;

  // Any HTTP answer, whatever its status, proves the server reachable; with
  // "no-cors" a cross-origin status cannot even be read. Only a network
  // failure, the time-out or a refusal by the web view counts as offline.
  function probe() {
    const controller = new AbortController();
    const abortTimer = setTimeout(function () { controller.abort(); }, PROBE_TIMEOUT_MS);
    let request;
    try {
      request = fetch(target + HEALTH_PATH, { mode: "no-cors", cache: "no-store", signal: controller.signal });
    } catch (e) {
      request = Promise.reject(e);
    }
    return request.then(
      function () { clearTimeout(abortTimer); return true; },
      function () { clearTimeout(abortTimer); return false; }
    );
  }

  function connect() {
    clearTimeout(timer);
    timer = null;
    showConnecting();
    attempt += 1;
    const thisAttempt = attempt;
    probe().then(function (reachable) {
      if (reachable) {
        stopCountdown();
        location.replace(target);
      } else if (thisAttempt === attempt) {
        showOffline();
        timer = setTimeout(connect, RETRY_SECONDS * 1000);
      }
    });
  }

  function showConnecting() {
    message.textContent = texts.connecting;
    spinner.hidden = false;
    retryButton.hidden = true;
  }

  function showOffline() {
    message.textContent = texts.offline;
    spinner.hidden = true;
    retryButton.hidden = false;
    provisioned.then(function (isProvisioned) {
      if (isProvisioned) {
        downtimeButton.hidden = false;
        startCountdown();
      }
    });
  }

  function renderCountdown(remaining) {
    downtimeNote.textContent = texts.downtimeCountdown.replace("{n}", String(remaining));
    downtimeNote.hidden = false;
  }

  function startCountdown() {
    if (countdownTimer !== null || countdownCancelled) {
      return;
    }
    let remaining = DOWNTIME_COUNTDOWN_SECONDS;
    renderCountdown(remaining);
    countdownTimer = setInterval(function () {
      remaining -= 1;
      if (remaining <= 0) {
        openDowntime();
      } else {
        renderCountdown(remaining);
      }
    }, 1000);
  }

  function stopCountdown() {
    clearInterval(countdownTimer);
    countdownTimer = null;
    downtimeNote.hidden = true;
    downtimeNote.textContent = "";
  }

  // Downtime mode lives on the same origin the page would open anyway, so it
  // adds no new place to navigate.
  function openDowntime() {
    stopCountdown();
    location.replace(target + DOWNTIME_PATH);
  }

  // Someone who presses "Try again" wants the live application: the countdown
  // never starts again on this page, though the downtime button stays usable.
  function onRetryClick() {
    countdownCancelled = true;
    stopCountdown();
    connect();
  }

  function onDowntimeClick() {
    openDowntime();
  }

  function onOnline() {
    connect();
  }

  retryButton.addEventListener("click", onRetryClick);
  downtimeButton.addEventListener("click", onDowntimeClick);
  window.addEventListener("online", onOnline);

  if (openedOffline()) {
    showOffline();
    timer = setTimeout(connect, RETRY_SECONDS * 1000);
  } else {
    connect();
  }
})();
