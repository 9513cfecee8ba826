// The player page: checks the player's services, plays the campaigns folder's files
// in a loop, shows the player's status when there is nothing to play, and opens the
// settings dialog when the player asks for it.
(function (global) {
  'use strict';

  var SCAN_DEPTH = 4;
  var status = document.getElementById('status');
  var stages = [document.getElementById('stage-a'), document.getElementById('stage-b')];
  var lastState = '';

  // Functions the player runs in this page.
  global.isPlayerSettingsOpen = false;
  function openSettings(managed) {
    if (global.isPlayerSettingsOpen)
      return;
    global.isPlayerSettingsOpen = true;
    window.open('https://player/playersettings.html' + (managed ? '?managed=1' : ''), 'playersettings');
  }
  global.openPlayerSettingsLocalDialog = function () { openSettings(false); };
  global.openPlayerSettingsRemoteDialog = function () { openSettings(true); };

  function showStatus(state, detail) {
    PlayerStatus.render(PlayerStatus.gather(state, detail));
    status.hidden = false;
    if (state !== lastState)
      console.info('[player] ' + state + (detail ? ': ' + detail : ''));
    lastState = state;
  }

  var missing = PlayerStatus.missingFunctions();
  if (missing.length) {
    location.replace('status_screen.html?state=' + encodeURIComponent('player services unavailable') +
                     '&detail=' + encodeURIComponent('missing: ' + missing.join(', ')));
    return;
  }

  var player = new PlaybackLibrary.Player(stages, {
    onEmpty: function () {
      showStatus('waiting for content', 'The campaigns folder holds no pictures or videos.');
    },
    onPlaying: function (item) {
      status.hidden = true;
      if (lastState !== 'playing')
        console.info('[player] playing');
      lastState = 'playing';
    },
    onError: function (item, why) {
      console.warn('[player] ' + item.path + ': ' + why);
    }
  });

  function rescan() {
    var items;
    try {
      items = PlaybackLibrary.scan(global.cef.fs, '', SCAN_DEPTH);
    } catch (e) {
      showStatus('content unavailable', String(e));
      return;
    }
    if (!items.length && !player.items.length) {
      showStatus('waiting for content', 'The campaigns folder holds no pictures or videos.');
      return;
    }
    player.setItems(items);
  }

  window.addEventListener('storage', function (event) {
    if (event.key === 'playerSettingsClosed') {
      global.isPlayerSettingsOpen = false;
      if (!status.hidden)
        showStatus(lastState);
    }
  });

  showStatus('starting');
  Background.startWatchdog();
  Background.startRescans(rescan);
  rescan();
})(window);
