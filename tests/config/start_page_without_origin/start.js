(function () {
  "use strict";
  const ORIGIN = "https://app.velmora.example";
})();
