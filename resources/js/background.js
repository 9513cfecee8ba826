// Background tasks of the player page: the watchdog of the monitor program (started
// once, then pinged) and the periodic rescan of the campaigns folder. Each runs only
// when the player offers what it needs.
(function (global) {
  'use strict';

  var WATCHDOG_PING_MS = 20000;
  var RESCAN_MS = 30000;

  var Background = {
    // Starts the watchdog when the player offers one; returns whether it did.
    startWatchdog: function () {
      var watchdog = global.cef && global.cef.watchdog;
      if (!watchdog || typeof watchdog.start !== 'function' || typeof watchdog.ping !== 'function')
        return false;
      watchdog.start();
      setInterval(function () { watchdog.ping(); }, WATCHDOG_PING_MS);
      return true;
    },

    // Calls `rescan` every half minute and whenever the page becomes visible again.
    startRescans: function (rescan) {
      setInterval(rescan, RESCAN_MS);
      document.addEventListener('visibilitychange', function () {
        if (!document.hidden)
          rescan();
      });
    }
  };

  global.Background = Background;
})(window);
