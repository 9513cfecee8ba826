// Gathered player status: the player's name, version and state as the player's
// services tell them, and the status panel that shows them. Every service is
// feature-tested; what is missing reads as unknown.
(function (global) {
  'use strict';

  function call(object, name) {
    try {
      if (object && typeof object[name] === 'function')
        return object[name].apply(object, Array.prototype.slice.call(arguments, 2));
    } catch (e) {
      console.error('[status] ' + name + ' failed: ' + e);
    }
    return undefined;
  }

  var PlayerStatus = {
    // The functions of window.cef that playback needs, as "object.function"; the
    // others (brand, version) are read where offered.
    required: ['fs.list', 'fs.isDirectory', 'settings.get'],

    // The required functions that window.cef does not offer.
    missingFunctions: function () {
      var cef = global.cef;
      return PlayerStatus.required.filter(function (path) {
        var parts = path.split('.');
        var object = cef && cef[parts[0]];
        return !object || typeof object[parts[1]] !== 'function';
      });
    },

    // Name, brand, version and the given state.
    gather: function (state, detail) {
      var cef = global.cef || {};
      var brand = call(cef.device, 'getBrandName') || 'Velkor Signage';
      var name = call(cef.settings, 'get', 'name') || '';
      return {
        brand: brand,
        name: name,
        version: call(cef.device, 'getPlayerVersion') || 'unknown',
        state: state,
        detail: detail || ''
      };
    },

    // Writes a gathered status into the page's status panel.
    render: function (status) {
      var set = function (id, text) {
        var element = document.getElementById(id);
        if (element)
          element.textContent = text;
      };
      set('status-name', status.name ? status.name + ' \u2013 ' + status.brand : status.brand);
      set('status-version', status.version);
      set('status-state', status.state);
      set('status-detail', status.detail);
      document.title = status.brand + ' \u2013 ' + status.state;
    }
  };

  global.PlayerStatus = PlayerStatus;
})(window);
