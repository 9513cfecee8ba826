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
  // A video whose time stands still this long is given up, so that a decoder that hangs
  // never freezes the screen.
  var STILL_SECONDS = 15;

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

  // A media element taken off the page keeps its decoder, its threads and its
  // connections until garbage collection, and the engine keeps some of them for as
  // long as the element lives. So each stage owns one picture and one video element
  // for good: an item reuses them, and whatever a stage stops showing is released
  // (stopped, its source and its handlers dropped) at once.
  function release(element) {
    element.onload = element.onerror = element.onended = element.onplaying = null;
    element.hidden = true;
    if (!element.hasAttribute('src'))
      return;
    element.removeAttribute('src');
    if (element instanceof HTMLMediaElement) {
      element.pause();
      element.load();
    }
  }

  function Player(stages, handlers) {
    this.stages = stages;
    // Per stage: its picture and video elements (made when first needed) and the
    // hls.js instance playing on it.
    this.media = stages.map(function () { return {image: null, video: null, hls: null}; });
    this.front = 0;
    this.items = [];
    this.position = -1;
    this.timer = null;
    this.still = null;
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
    clearInterval(this.still);
    this.still = null;
    this.stages.forEach(function (stage, index) {
      stage.classList.remove('front');
      this.clearStage(index);
    }, this);
  };

  // Stage `index` shows nothing: its stream instance and its elements are released.
  Player.prototype.clearStage = function (index) {
    var media = this.media[index];
    var hls = media.hls;
    media.hls = null;
    if (hls)
      hls.destroy();
    if (media.video)
      release(media.video);
    if (media.image)
      release(media.image);
  };

  // The picture or video element of stage `index`, made on first use.
  Player.prototype.element = function (index, kind) {
    var media = this.media[index];
    if (!media[kind]) {
      var element;
      if (kind === 'image') {
        element = new Image();
      } else {
        element = document.createElement('video');
        element.muted = true;
        element.autoplay = true;
        element.playsInline = true;
        element.preload = 'auto';
      }
      element.className = 'media';
      element.hidden = true;
      this.stages[index].appendChild(element);
      media[kind] = element;
    }
    return media[kind];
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
    clearInterval(this.still);
    this.still = null;
    var backIndex = 1 - this.front;
    var back = this.stages[backIndex];
    this.clearStage(backIndex);
    var element;

    var failed = function (why) {
      if (generation !== self.generation)
        return;
      self.onError(item, why);
      // Give up on this item; a list of failing items does not spin.
      self.schedule(self.items.length > 1 ? 0.5 : 5, generation);
    };
    var revealed = false;
    // Once per item: a video that stalls and plays on fires "playing" again.
    var reveal = function () {
      if (generation !== self.generation || revealed)
        return;
      revealed = true;
      var frontIndex = self.front;
      back.classList.add('front');
      self.stages[frontIndex].classList.remove('front');
      self.front = backIndex;
      self.clearStage(frontIndex);
      self.onPlaying(item);
    };

    if (item.kind === 'image') {
      element = this.element(backIndex, 'image');
      element.onload = function () {
        reveal();
        self.schedule(IMAGE_SECONDS, generation);
      };
      element.onerror = function () { failed('the picture cannot be shown'); };
      element.hidden = false;
      element.src = item.url;
      return;
    }

    element = this.element(backIndex, 'video');
    element.onended = function () {
      if (generation === self.generation)
        self.next();
    };
    element.onerror = function () {
      // An error queued for the element's previous source is no failure of this one.
      if (element.error)
        failed('the video cannot be played');
    };
    element.onplaying = function () {
      reveal();
      self.schedule(VIDEO_LIMIT_SECONDS, generation);
    };
    element.hidden = false;
    var lastTime = -1;
    var stillSince = Date.now();
    this.still = setInterval(function () {
      if (generation !== self.generation)
        return;
      if (element.currentTime !== lastTime) {
        lastTime = element.currentTime;
        stillSince = Date.now();
      } else if (Date.now() - stillSince >= STILL_SECONDS * 1000) {
        clearInterval(self.still);
        self.still = null;
        failed('the video stands still');
      }
    }, 1000);

    var Hls = global.Hls;
    if (item.kind === 'stream' && !element.canPlayType('application/vnd.apple.mpegurl') && Hls && Hls.isSupported()) {
      var hls = new Hls();
      this.media[backIndex].hls = hls;
      hls.on(Hls.Events.ERROR, function (event, data) {
        if (data && data.fatal)
          failed('the stream cannot be played: ' + data.details);
      });
      hls.loadSource(item.url);
      hls.attachMedia(element);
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
