// Playback library: a playlist of the campaigns folder's pictures and videos, played
// full screen one after the other on two stages that swap, in a loop. Files are
// loaded from "https://content/"; HLS playlists play through hls.js where the engine
// cannot play them itself.
(function (global) {
  'use strict';

  var IMAGE = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg'];
  var VIDEO = ['mp4', 'm4v', 'webm', 'ogv', 'ogg', 'mov', 'mkv'];
  var STREAM = ['m3u8'];
  var CONTENT_ORIGIN = 'https://content/';
  var IMAGE_SECONDS = 10;
  // A video that neither ends nor fails within this time is skipped.
  var VIDEO_LIMIT_SECONDS = 3600;

  function extension(name) {
    var dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  }

  function kindOf(name) {
    var ext = extension(name);
    if (IMAGE.indexOf(ext) >= 0) return 'image';
    if (VIDEO.indexOf(ext) >= 0) return 'video';
    if (STREAM.indexOf(ext) >= 0) return 'stream';
    return null;
  }

  function contentUrl(path) {
    return CONTENT_ORIGIN + path.split('/').map(encodeURIComponent).join('/');
  }

  // Every playable file under `folder` (a path relative to the campaigns folder, ""
  // for the folder itself), sorted by path, found through the file store `fs`.
  function scan(fs, folder, depth) {
    var found = [];
    var names = fs.list(folder) || [];
    names.slice().sort().forEach(function (name) {
      if (name.charAt(0) === '.')
        return;
      var path = folder ? folder + '/' + name : name;
      if (fs.isDirectory(path)) {
        if (depth > 0)
          found = found.concat(scan(fs, path, depth - 1));
        return;
      }
      var kind = kindOf(name);
      if (kind)
        found.push({path: path, kind: kind, url: contentUrl(path)});
    });
    return found;
  }

  function Player(stages, handlers) {
    this.stages = stages;
    this.front = 0;
    this.items = [];
    this.position = -1;
    this.timer = null;
    this.hls = null;
    this.generation = 0;
    this.onEmpty = handlers.onEmpty || function () {};
    this.onPlaying = handlers.onPlaying || function () {};
    this.onError = handlers.onError || function () {};
  }

  // Replaces the playlist; playback goes on with the new list (from its start when
  // the item on screen is gone).
  Player.prototype.setItems = function (items) {
    var current = this.items[this.position];
    var same = items.length === this.items.length && items.every(function (item, i) {
      return item.path === this.items[i].path;
    }, this);
    if (same)
      return;
    this.items = items;
    if (!items.length) {
      this.stop();
      this.onEmpty();
      return;
    }
    var keep = current ? items.findIndex(function (item) { return item.path === current.path; }) : -1;
    if (keep >= 0 && this.timer !== null) {
      this.position = keep;
      return;
    }
    this.position = -1;
    this.next();
  };

  Player.prototype.stop = function () {
    this.generation++;
    clearTimeout(this.timer);
    this.timer = null;
    this.detachHls();
    this.stages.forEach(function (stage) {
      stage.classList.remove('front');
      stage.textContent = '';
    });
  };

  Player.prototype.detachHls = function () {
    if (this.hls) {
      this.hls.destroy();
      this.hls = null;
    }
  };

  Player.prototype.next = function () {
    if (!this.items.length)
      return;
    this.position = (this.position + 1) % this.items.length;
    this.show(this.items[this.position]);
  };

  Player.prototype.schedule = function (seconds, generation) {
    var self = this;
    clearTimeout(this.timer);
    this.timer = setTimeout(function () {
      if (generation === self.generation)
        self.next();
    }, seconds * 1000);
  };

  Player.prototype.show = function (item) {
    var self = this;
    var generation = ++this.generation;
    var back = this.stages[1 - this.front];
    back.textContent = '';
    var element;

    var failed = function (why) {
      if (generation !== self.generation)
        return;
      self.onError(item, why);
      // Give up on this item; a list of failing items does not spin.
      self.schedule(self.items.length > 1 ? 0.5 : 5, generation);
    };
    var reveal = function () {
      if (generation !== self.generation)
        return;
      var front = self.stages[self.front];
      back.classList.add('front');
      front.classList.remove('front');
      self.front = 1 - self.front;
      // The old stage's media stops with its element.
      front.textContent = '';
      self.onPlaying(item);
    };

    if (item.kind === 'image') {
      element = new Image();
      element.className = 'media';
      element.onload = function () {
        reveal();
        self.schedule(IMAGE_SECONDS, generation);
      };
      element.onerror = function () { failed('the picture cannot be shown'); };
      element.src = item.url;
      back.appendChild(element);
      return;
    }

    element = document.createElement('video');
    element.className = 'media';
    element.muted = true;
    element.autoplay = true;
    element.playsInline = true;
    element.preload = 'auto';
    element.onended = function () {
      if (generation === self.generation)
        self.next();
    };
    element.onerror = function () { failed('the video cannot be played'); };
    element.onplaying = function () {
      reveal();
      self.schedule(VIDEO_LIMIT_SECONDS, generation);
    };
    back.appendChild(element);

    this.detachHls();
    var Hls = global.Hls;
    if (item.kind === 'stream' && !element.canPlayType('application/vnd.apple.mpegurl') && Hls && Hls.isSupported()) {
      this.hls = new Hls();
      this.hls.on(Hls.Events.ERROR, function (event, data) {
        if (data && data.fatal)
          failed('the stream cannot be played: ' + data.details);
      });
      this.hls.loadSource(item.url);
      this.hls.attachMedia(element);
    } else {
      element.src = item.url;
    }
    var started = element.play();
    if (started && typeof started.catch === 'function')
      started.catch(function (e) { failed('playback did not start: ' + e.message); });
  };

  global.PlaybackLibrary = {
    kindOf: kindOf,
    contentUrl: contentUrl,
    scan: scan,
    Player: Player
  };
})(window);
