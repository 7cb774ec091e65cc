// SyncPlay as Jellyfin 10.10 runs it: groups of sessions that share a play queue and a play state,
// kept by the server and told to the members over their WebSockets.
//
// Every call answers 204 at once; what it did arrives as "SyncPlayGroupUpdate" and
// "SyncPlayCommand" messages. A group is in one of four states (Idle, Waiting, Paused, Playing) and
// each request does what that state does with it, as in Jellyfin's group states: a new queue, a
// seek, a member that loads or joins sends the group to Waiting, which holds everyone until each
// member reports Ready at the group's position; an Unpause starts the group twice the highest
// member ping (at least 500 ms) in the future. The server only keeps the group's clock: members
// follow it on their own, on the server's time (GET /GetUtcTime).
//
// Who may call what follows the user's policy `SyncPlayAccess` ("CreateAndJoinGroups" unless the
// policy says otherwise, "JoinGroups" or "None"): creating needs the first, listing and joining
// either, every other call a session of the same user in some group (403 otherwise). Ids go out as
// 32 hexadecimal digits; only GroupLeft carries the group id with dashes, as Jellyfin writes it.
// `GET /SyncPlay/{id}`, and a group record in the answer of `/SyncPlay/New`, came with 10.11: this
// server answers them only when its version says 10.11 or later.
import { randomBytes } from "node:crypto";

const TICKS_PER_MS = 10_000;
const DEFAULT_PING = 500;
const TIME_SYNC_OFFSET = 2000;
const MAX_PLAYBACK_OFFSET = 500;
const EMPTY_ID = "0".repeat(32);
const MIN_DATE = Date.parse("0001-01-01T00:00:00Z");

const lower = (s) => String(s).toLowerCase();
const newId = () => randomBytes(16).toString("hex");
const dashed = (id) => `${id.slice(0, 8)}-${id.slice(8, 12)}-${id.slice(12, 16)}-${id.slice(16, 20)}-${id.slice(20)}`;

/**
 * A time as Jellyfin writes a `DateTime`: seven digits of fraction when the milliseconds are 0,
 * else the shortest fraction that keeps the 100 ns ticks.
 */
export function isoTime(ms) {
  const whole = Math.floor(ms);
  const ticks = Math.floor((ms - whole) * TICKS_PER_MS);
  const text = new Date(whole).toISOString().slice(0, 23) + String(ticks).padStart(4, "0");
  return (whole % 1000 === 0 ? text : text.replace(/0+$/, "")) + "Z";
}

/** Whether a server version is 10.11 or later. */
function isAtLeast1011(version) {
  const [major, minor] = String(version ?? "").split(".").map(Number);
  return major > 10 || (major === 10 && minor >= 11);
}

// ---------------------------------------------------------------------------------------------
// The play queue: a sorted list and, while shuffling, a shuffled one; entries are places with a
// playlist item id of their own.

class PlayQueue {
  constructor(now) {
    this.now = now;
    this.reset();
  }
  reset() {
    this.sorted = [];
    this.shuffled = [];
    this.index = -1;
    this.shuffleMode = "Sorted";
    this.repeatMode = "RepeatNone";
    this.lastChange = this.now();
  }
  get list() {
    return this.shuffleMode === "Shuffle" ? this.shuffled : this.sorted;
  }
  playing() {
    return this.index === -1 ? null : this.list[this.index] ?? null;
  }
  playingItemId() {
    return this.playing()?.ItemId ?? EMPTY_ID;
  }
  playingPlaylistId() {
    return this.playing()?.PlaylistItemId ?? EMPTY_ID;
  }
  static entries(itemIds) {
    return itemIds.map((ItemId) => ({ ItemId, PlaylistItemId: newId() }));
  }
  setPlaylist(itemIds) {
    this.sorted = PlayQueue.entries(itemIds);
    this.shuffled = this.shuffleMode === "Shuffle" ? shuffle([...this.sorted]) : [];
    this.index = -1;
    this.lastChange = this.now();
  }
  queue(itemIds) {
    const added = PlayQueue.entries(itemIds);
    this.sorted.push(...added);
    if (this.shuffleMode === "Shuffle") this.shuffled.push(...added);
    this.lastChange = this.now();
  }
  queueNext(itemIds) {
    const added = PlayQueue.entries(itemIds);
    if (this.shuffleMode === "Shuffle") {
      this.sorted.splice(this.sorted.indexOf(this.playing()) + 1, 0, ...added);
      this.shuffled.splice(this.index + 1, 0, ...added);
    } else {
      this.sorted.splice(this.index + 1, 0, ...added);
    }
    this.lastChange = this.now();
  }
  setShuffleMode(mode) {
    if (mode === "Shuffle") {
      if (this.index === -1) {
        this.shuffled = shuffle([...this.sorted]);
      } else {
        const from = this.shuffleMode === "Sorted" ? this.sorted : this.shuffled;
        const current = from[this.index];
        const rest = from.filter((_, i) => i !== this.index);
        this.shuffled = [current, ...shuffle(rest)];
        this.index = 0;
      }
      this.shuffleMode = "Shuffle";
    } else {
      if (this.index !== -1) this.index = this.sorted.indexOf(this.shuffled[this.index]);
      this.shuffled = [];
      this.shuffleMode = "Sorted";
    }
    this.lastChange = this.now();
  }
  setRepeatMode(mode) {
    this.repeatMode = mode;
    this.lastChange = this.now();
  }
  clear(clearPlayingItem) {
    const current = this.playing();
    this.sorted = [];
    this.shuffled = [];
    this.lastChange = this.now();
    if (!clearPlayingItem && current) {
      this.sorted.push(current);
      if (this.shuffleMode === "Shuffle") this.shuffled.push(current);
      this.index = 0;
    } else {
      this.index = -1;
    }
  }
  setPlayingByIndex(index) {
    this.index = index < 0 || index > this.list.length ? -1 : index;
    this.lastChange = this.now();
  }
  setPlayingById(itemId) {
    this.index = this.list.findIndex((e) => e.ItemId === itemId);
    this.lastChange = this.now();
  }
  setPlayingByPlaylistId(playlistItemId) {
    this.index = this.list.findIndex((e) => e.PlaylistItemId === playlistItemId);
    this.lastChange = this.now();
    return this.index !== -1;
  }
  remove(playlistItemIds) {
    const current = this.playing();
    const gone = new Set(playlistItemIds);
    this.sorted = this.sorted.filter((e) => !gone.has(e.PlaylistItemId));
    this.shuffled = this.shuffled.filter((e) => !gone.has(e.PlaylistItemId));
    this.lastChange = this.now();
    if (!current) return false;
    if (gone.has(current.PlaylistItemId)) {
      // The playing entry went: the one before it plays, or the first, or none.
      this.index--;
      if (this.index < 0) this.index = this.sorted.length > 0 ? 0 : -1;
      return true;
    }
    this.setPlayingByPlaylistId(current.PlaylistItemId);
    return false;
  }
  move(playlistItemId, newIndex) {
    const list = this.list;
    const current = this.playing();
    const from = list.findIndex((e) => e.PlaylistItemId === playlistItemId);
    if (from < 0) return false;
    const [entry] = list.splice(from, 1);
    list.splice(Math.min(Math.max(newIndex, 0), list.length), 0, entry);
    this.lastChange = this.now();
    this.index = list.indexOf(current);
    return true;
  }
  // Next and previous wrap only under RepeatAll; under RepeatOne they stay and count as a move.
  // Like Jellyfin, both measure the end by the sorted list.
  next() {
    if (this.repeatMode === "RepeatOne") {
      this.lastChange = this.now();
      return true;
    }
    this.index++;
    if (this.index >= this.sorted.length) {
      if (this.repeatMode !== "RepeatAll") {
        this.index = this.sorted.length - 1;
        return false;
      }
      this.index = 0;
    }
    this.lastChange = this.now();
    return true;
  }
  previous() {
    if (this.repeatMode === "RepeatOne") {
      this.lastChange = this.now();
      return true;
    }
    this.index--;
    if (this.index < 0) {
      if (this.repeatMode !== "RepeatAll") {
        this.index = 0;
        return false;
      }
      this.index = this.sorted.length - 1;
    }
    this.lastChange = this.now();
    return true;
  }
}

function shuffle(list) {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// One group and its state machine.

const fresh = (type, extra = {}) => ({ type, resumePlaying: false, initial: null, ignoreBuffering: false, ...extra });

/** Waiting remembers the state it was entered from, on the first event it handles. */
const remember = (state, prev) => {
  if (state.initial === null) state.initial = prev;
};

/** The state to return to when a request of a waiting group came to nothing. */
const back = (prev) => (prev === "Playing" || prev === "Paused" ? prev : "Idle");

class Group {
  constructor({ now, send, runTimeOf, canSee }) {
    this.now = now;
    this.transport = send;
    this.runTimeOf = runTimeOf;
    this.canSee = canSee;
    this.id = newId();
    this.name = "";
    this.members = new Map();
    this.queue = new PlayQueue(now);
    this.runTimeTicks = 0;
    this.positionTicks = 0;
    this.lastActivity = now();
    this.state = fresh("Idle");
  }

  // -- members and messages --

  targets(from, to) {
    const all = [...this.members.values()];
    if (to === "current") return [from.Id];
    if (to === "all") return all.map((m) => m.sessionId);
    if (to === "others") return all.filter((m) => m.sessionId !== from.Id).map((m) => m.sessionId);
    return all.filter((m) => !m.buffering).map((m) => m.sessionId);
  }
  update(from, to, Type, Data) {
    for (const id of this.targets(from, to)) this.transport(id, "SyncPlayGroupUpdate", { GroupId: this.id, Type, Data });
  }
  command(from, to, Command, when) {
    const data = {
      GroupId: this.id,
      PlaylistItemId: this.queue.playingPlaylistId(),
      When: isoTime(when ?? this.lastActivity),
      PositionTicks: this.positionTicks,
      Command,
      EmittedAt: isoTime(this.now()),
    };
    for (const id of this.targets(from, to)) this.transport(id, "SyncPlayCommand", data);
  }
  queueUpdate(from, to, Reason) {
    const playing = this.state.type === "Playing";
    const elapsed = playing ? Math.max(0, Math.round((this.now() - this.lastActivity) * TICKS_PER_MS)) : 0;
    this.update(from, to, "PlayQueue", {
      Reason,
      LastUpdate: isoTime(this.queue.lastChange),
      Playlist: this.queue.list.map((e) => ({ ItemId: e.ItemId, PlaylistItemId: e.PlaylistItemId })),
      PlayingItemIndex: this.queue.index,
      StartPositionTicks: this.positionTicks + elapsed,
      IsPlaying: playing,
      ShuffleMode: this.queue.shuffleMode,
      RepeatMode: this.queue.repeatMode,
    });
  }
  stateUpdate(from, request) {
    this.update(from, "all", "StateUpdate", { State: this.state.type, Reason: request.action });
  }
  info() {
    const names = [...new Set([...this.members.values()].map((m) => m.userName))];
    return { GroupId: this.id, GroupName: this.name, State: this.state.type, Participants: names, LastUpdatedAt: isoTime(this.now()) };
  }
  canPlay(userId, itemIds) {
    return itemIds.every((id) => this.canSee(userId, id));
  }
  allCanPlay(itemIds) {
    return [...this.members.values()].every((m) => this.canPlay(m.userId, itemIds));
  }
  setBuffering(session, buffering) {
    const member = this.members.get(session.Id);
    if (member) member.buffering = buffering;
  }
  setAllBuffering(buffering) {
    for (const m of this.members.values()) m.buffering = buffering;
  }
  isBuffering() {
    return [...this.members.values()].some((m) => m.buffering && !m.ignoreWait);
  }
  highestPing() {
    return Math.max(...[...this.members.values()].map((m) => m.ping));
  }
  sanitize(ticks) {
    return Math.min(Math.max(ticks ?? 0, 0), this.runTimeTicks);
  }
  restart() {
    this.positionTicks = 0;
    this.lastActivity = this.now();
  }
  /** Stops the group's clock at now: the position moves on by the time played since the start. */
  holdAtNow() {
    const now = this.now();
    const elapsed = now - this.lastActivity;
    this.lastActivity = now;
    this.positionTicks += Math.max(0, Math.round(elapsed * TICKS_PER_MS));
  }
  playingRunTime() {
    return this.runTimeOf(this.queue.playingItemId());
  }

  // -- state machine --

  /** Enters a new state and hands it the request, as coming from the state that was. */
  forward(type, request, session, extra) {
    const caller = this.state.type;
    this.state = fresh(type, extra);
    this.handle(request, caller, session);
  }
  handle(request, prev, session) {
    const own = HANDLERS[this.state.type][request.action];
    const fn = own ?? COMMON[request.action];
    if (fn) fn.call(this, this.state, request, prev, session);
  }
  joined(session) {
    JOINED[this.state.type].call(this, this.state, this.state.type, session);
  }
  leaving(session) {
    LEAVING[this.state.type]?.call(this, this.state, this.state.type, session);
  }
  sendStop(prev, session) {
    this.command(session, prev !== "Idle" ? "all" : "current", "Stop");
  }
}

// What a joining member does to each state.
const JOINED = {
  Idle(state, prev, session) {
    this.sendStop(prev, session);
  },
  Paused(state, prev, session) {
    this.state = fresh("Waiting");
    JOINED.Waiting.call(this, this.state, "Paused", session);
  },
  Playing(state, prev, session) {
    this.state = fresh("Waiting");
    JOINED.Waiting.call(this, this.state, "Playing", session);
  },
  // The newcomer gets the queue and loads it; everyone else is paused until it is ready.
  Waiting(state, prev, session) {
    remember(state, prev);
    if (prev === "Playing") {
      state.resumePlaying = true;
      this.holdAtNow();
    }
    this.queueUpdate(session, "current", "NewPlaylist");
    this.setBuffering(session, true);
    this.command(session, "ready", "Pause");
  },
};

const LEAVING = {
  Waiting(state, prev, session) {
    remember(state, prev);
    this.setBuffering(session, false);
    if (this.isBuffering()) return;
    if (state.resumePlaying) this.forward("Playing", { action: "Unpause" }, session);
    else this.state = fresh("Paused");
  },
};

// Requests every state handles alike.
const COMMON = {
  SetPlaylistItem(state, request, prev, session) {
    this.forward("Waiting", request, session);
  },
  RemoveFromPlaylist(state, request, prev, session) {
    let removed;
    if (request.ClearPlaylist) {
      this.queue.clear(request.ClearPlayingItem);
      if (request.ClearPlayingItem) this.restart();
      removed = request.ClearPlayingItem;
    } else {
      removed = this.queue.remove(request.PlaylistItemIds);
      if (removed) {
        this.runTimeTicks = this.queue.playing() ? this.playingRunTime() : 0;
        this.restart();
      }
    }
    this.queueUpdate(session, "all", "RemoveItems");
    if (removed && !this.queue.playing()) this.forward("Idle", { action: "Stop" }, session);
  },
  MovePlaylistItem(state, request, prev, session) {
    if (!this.queue.move(request.PlaylistItemId, request.NewIndex)) return;
    this.queueUpdate(session, "all", "MoveItem");
  },
  Queue(state, request, prev, session) {
    if (request.ItemIds.length === 0 || !this.allCanPlay(request.ItemIds)) return;
    if (request.Mode === "QueueNext") this.queue.queueNext(request.ItemIds);
    else this.queue.queue(request.ItemIds);
    this.queueUpdate(session, "all", request.Mode === "QueueNext" ? "QueueNext" : "Queue");
  },
  SetRepeatMode(state, request, prev, session) {
    this.queue.setRepeatMode(request.Mode);
    this.queueUpdate(session, "all", "RepeatMode");
  },
  SetShuffleMode(state, request, prev, session) {
    this.queue.setShuffleMode(request.Mode);
    this.queueUpdate(session, "all", "ShuffleMode");
  },
  Ping(state, request, prev, session) {
    const member = this.members.get(session.Id);
    if (member) member.ping = request.Ping;
  },
  IgnoreWait(state, request, prev, session) {
    const member = this.members.get(session.Id);
    if (member) member.ignoreWait = request.IgnoreWait;
  },
};

/** A request that the given state takes over. */
const to = (type) =>
  function (state, request, prev, session) {
    this.forward(type, request, session);
  };
const toWaiting = to("Waiting");
/** An idle group answers playback requests with Stop. */
const stop = function (state, request, prev, session) {
  this.sendStop(prev, session);
};

const HANDLERS = {
  Idle: {
    Play: toWaiting,
    Unpause: toWaiting,
    NextItem: toWaiting,
    PreviousItem: toWaiting,
    Pause: stop,
    Stop: stop,
    Seek: stop,
    Buffer: stop,
    Ready: stop,
  },

  Paused: {
    Play: toWaiting,
    Seek: toWaiting,
    Buffer: toWaiting,
    NextItem: toWaiting,
    PreviousItem: toWaiting,
    Unpause: to("Playing"),
    Stop: to("Idle"),
    Pause(state, request, prev, session) {
      if (prev === "Paused") return void this.command(session, "current", "Pause");
      this.holdAtNow();
      this.command(session, "all", "Pause");
      this.stateUpdate(session, request);
    },
    Ready(state, request, prev, session) {
      if (prev === "Paused") {
        this.command(session, "current", "Pause");
      } else if (prev === "Waiting") {
        this.command(session, "all", "Pause");
        this.stateUpdate(session, request);
      }
    },
  },

  Playing: {
    Play: toWaiting,
    Seek: toWaiting,
    NextItem: toWaiting,
    PreviousItem: toWaiting,
    Pause: to("Paused"),
    Stop: to("Idle"),
    Buffer(state, request, prev, session) {
      if (!state.ignoreBuffering) this.forward("Waiting", request, session);
    },
    // The start lies in the future by twice the slowest member's ping, so everyone has the
    // command before it is due.
    Unpause(state, request, prev, session) {
      if (prev === "Playing") return void this.command(session, "current", "Unpause");
      this.lastActivity = this.now() + Math.max(this.highestPing() * 2, DEFAULT_PING);
      this.command(session, "all", "Unpause");
      this.stateUpdate(session, request);
    },
    Ready(state, request, prev, session) {
      if (prev === "Playing") this.command(session, "current", "Unpause");
      else if (prev === "Waiting") this.stateUpdate(session, request);
    },
  },

  Waiting: {
    Play(state, request, prev, session) {
      remember(state, prev);
      state.resumePlaying = true;
      const { PlayingQueue: ids, PlayingItemPosition: index, StartPositionTicks: start } = request;
      if (ids.length === 0 || index < 0 || index >= ids.length || !this.allCanPlay(ids)) {
        this.state = fresh(back(prev));
        return;
      }
      this.queue.reset();
      this.queue.setPlaylist(ids);
      this.queue.setPlayingByIndex(index);
      this.runTimeTicks = this.playingRunTime();
      this.positionTicks = start;
      this.lastActivity = this.now();
      this.queueUpdate(session, "all", "NewPlaylist");
      this.setAllBuffering(true);
    },
    SetPlaylistItem(state, request, prev, session) {
      remember(state, prev);
      state.resumePlaying = true;
      const found = this.queue.setPlayingByPlaylistId(request.PlaylistItemId);
      this.runTimeTicks = found ? this.playingRunTime() : 0;
      this.restart();
      if (!found) {
        this.state = fresh(back(prev));
        return;
      }
      this.queueUpdate(session, "all", "SetCurrentItem");
      this.setAllBuffering(true);
    },
    Unpause(state, request, prev, session) {
      remember(state, prev);
      if (prev === "Idle") {
        state.resumePlaying = true;
        this.restart();
        this.queueUpdate(session, "all", "NewPlaylist");
        this.setAllBuffering(true);
      } else if (state.resumePlaying) {
        // A second Unpause while waiting starts the group without those still loading.
        this.setAllBuffering(false);
        this.forward("Playing", request, session, { ignoreBuffering: true });
      } else {
        state.resumePlaying = true;
        this.stateUpdate(session, request);
      }
    },
    Pause(state, request, prev, session) {
      remember(state, prev);
      state.resumePlaying = false;
      this.stateUpdate(session, request);
    },
    Stop(state, request, prev, session) {
      remember(state, prev);
      this.forward("Idle", request, session);
    },
    Seek(state, request, prev, session) {
      remember(state, prev);
      if (prev === "Playing") state.resumePlaying = true;
      else if (prev === "Paused") state.resumePlaying = false;
      this.positionTicks = this.sanitize(request.PositionTicks);
      this.lastActivity = this.now();
      this.command(session, "all", "Seek");
      this.setAllBuffering(true);
      this.stateUpdate(session, request);
    },
    Buffer(state, request, prev, session) {
      remember(state, prev);
      if (request.PlaylistItemId !== this.queue.playingPlaylistId()) {
        this.queueUpdate(session, "current", "SetCurrentItem");
        this.setBuffering(session, true);
        return;
      }
      if (prev === "Playing") {
        state.resumePlaying = true;
        this.setBuffering(session, true);
        this.holdAtNow();
        this.command(session, "ready", "Pause");
      } else if (prev === "Paused") {
        state.resumePlaying = false;
        this.setBuffering(session, true);
        this.command(session, "current", "Pause");
      } else if (prev === "Waiting") {
        this.setBuffering(session, true);
        if (!state.resumePlaying) this.command(session, "current", "Pause");
      }
      this.stateUpdate(session, request);
    },
    Ready(state, request, prev, session) {
      remember(state, prev);
      if (request.PlaylistItemId !== this.queue.playingPlaylistId()) {
        this.queueUpdate(session, "current", "SetCurrentItem");
        this.setBuffering(session, true);
        return;
      }
      const now = this.now();
      // The time the member says it is, against the server's: a member whose clock is more than
      // two seconds off, or that is paused, is taken at its reported position.
      let elapsed = now - request.When;
      if (Math.abs(elapsed) > TIME_SYNC_OFFSET || !request.IsPlaying) elapsed = 0;
      const reported = this.sanitize(request.PositionTicks);
      const delayTicks = this.positionTicks - (reported + Math.round(elapsed * TICKS_PER_MS));
      const maxOffsetTicks = MAX_PLAYBACK_OFFSET * TICKS_PER_MS;

      if (state.resumePlaying) {
        if (!request.IsPlaying && Math.abs(delayTicks) > maxOffsetTicks) {
          // Ready, but somewhere else: told to seek to the group's position again.
          this.setBuffering(session, true);
          this.command(session, "current", "Seek");
          this.stateUpdate(session, request);
          return;
        }
        this.setBuffering(session, false);
        if (this.isBuffering()) {
          this.command(session, "current", "Pause", now + delayTicks / TICKS_PER_MS);
          return;
        }
        const pingTicks = this.highestPing() * 2 * TICKS_PER_MS;
        if (delayTicks > pingTicks) {
          // The member that loaded is behind: the others start when it gets there.
          this.lastActivity = now + delayTicks / TICKS_PER_MS;
          this.command(session, request.IsPlaying ? "others" : "all", "Unpause");
        } else {
          // Like Jellyfin, the floor of 500 is taken in ticks here, where it means nothing.
          this.lastActivity = now + Math.max(pingTicks, DEFAULT_PING) / TICKS_PER_MS;
          this.command(session, "all", "Unpause");
        }
        this.forward("Playing", request, session);
        return;
      }

      if (Math.abs(this.positionTicks - reported) > maxOffsetTicks) {
        this.setBuffering(session, true);
        this.command(session, "current", "Seek");
        this.stateUpdate(session, request);
        return;
      }
      this.setBuffering(session, false);
      if (this.isBuffering()) return;
      const initial = state.initial;
      this.state = fresh("Paused");
      if (initial === "Playing") this.handle({ action: "Pause" }, "Waiting", session);
      else if (initial === "Paused") this.handle(request, "Waiting", session);
    },
    NextItem(state, request, prev, session) {
      this.step(state, request, prev, session, "next", "NextItem");
    },
    PreviousItem(state, request, prev, session) {
      this.step(state, request, prev, session, "previous", "PreviousItem");
    },
    IgnoreWait(state, request, prev, session) {
      COMMON.IgnoreWait.call(this, state, request, prev, session);
      if (this.isBuffering()) return;
      if (state.resumePlaying) this.forward("Playing", { action: "Unpause" }, session);
      else this.state = fresh("Paused");
    },
  },
};

/** Next or previous while waiting: only from the entry that plays, so a repeated request moves once. */
Group.prototype.step = function (state, request, prev, session, move, reason) {
  remember(state, prev);
  state.resumePlaying = true;
  if (request.PlaylistItemId !== this.queue.playingPlaylistId()) return;
  if (!this.queue[move]()) {
    this.state = fresh(back(prev));
    return;
  }
  this.runTimeTicks = this.playingRunTime();
  this.restart();
  this.queueUpdate(session, "all", reason);
  this.setAllBuffering(true);
};

// ---------------------------------------------------------------------------------------------
// Requests: the JSON bodies as Jellyfin binds them.

/** A Guid as Jellyfin reads one (any of its text forms), written back in its own form; null if it is none. */
function guid(value) {
  if (typeof value !== "string") return null;
  const hex = value.replace(/^[{(]|[})]$/g, "").replace(/-/g, "");
  return /^[0-9a-f]{32}$/i.test(hex) ? lower(hex) : null;
}

const ENUMS = {
  GroupQueueMode: ["Queue", "QueueNext"],
  GroupRepeatMode: ["RepeatOne", "RepeatAll", "RepeatNone"],
  GroupShuffleMode: ["Sorted", "Shuffle"],
};

function binder(HttpError) {
  const invalid = (field) => {
    const error = new HttpError(400);
    error.problem = {
      type: "https://tools.ietf.org/html/rfc9110#section-15.5.1",
      title: "One or more validation errors occurred.",
      status: 400,
      errors: { [field]: [`The JSON value could not be converted for ${field}.`] },
    };
    return error;
  };
  const read = {
    guid(body, field) {
      if (body[field] === undefined || body[field] === null) return EMPTY_ID;
      const id = guid(body[field]);
      if (id === null) throw invalid(field);
      return id;
    },
    guids(body, field) {
      if (body[field] === undefined || body[field] === null) return [];
      if (!Array.isArray(body[field])) throw invalid(field);
      return body[field].map((v) => {
        const id = guid(v);
        if (id === null) throw invalid(field);
        return id;
      });
    },
    number(body, field) {
      const v = body[field];
      if (v === undefined || v === null) return 0;
      const n = typeof v === "string" ? Number(v) : v;
      if (typeof n !== "number" || !Number.isInteger(n)) throw invalid(field);
      return n;
    },
    bool(body, field) {
      const v = body[field];
      if (v === undefined || v === null) return false;
      if (typeof v !== "boolean") throw invalid(field);
      return v;
    },
    text(body, field) {
      const v = body[field];
      if (v === undefined || v === null) return "";
      if (typeof v !== "string") throw invalid(field);
      return v;
    },
    date(body, field) {
      const v = body[field];
      if (v === undefined || v === null) return MIN_DATE;
      const ms = typeof v === "string" ? Date.parse(v) : NaN;
      if (Number.isNaN(ms)) throw invalid(field);
      return ms;
    },
    mode(body, field, kind) {
      const v = body[field];
      if (v === undefined || v === null) return ENUMS[kind][0];
      const found = typeof v === "number" ? ENUMS[kind][v] : ENUMS[kind].find((m) => lower(m) === lower(v));
      if (!found) throw invalid(field);
      return found;
    },
  };
  /** The body, which every SyncPlay call but Leave requires. */
  const body = (ctx) => {
    const parsed = ctx.json();
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) throw invalid("requestData");
    return parsed;
  };
  return { read, body };
}

// ---------------------------------------------------------------------------------------------
// Routes

const ACCESS_DEFAULT = "CreateAndJoinGroups";

export function addSyncPlayRoutes({ route, HttpError, sockets, findUser, getItem, runTimeOf, version }) {
  let clockOffset = 0;
  const now = () => performance.timeOrigin + performance.now() + clockOffset;
  const groups = new Map();
  const bySession = new Map();
  const activeUsers = new Map();
  const { read, body } = binder(HttpError);

  const access = (user) => user.Policy?.SyncPlayAccess ?? ACCESS_DEFAULT;
  const isActive = (userId) => (activeUsers.get(userId) ?? 0) > 0;
  const count = (userId, delta) => {
    const n = (activeUsers.get(userId) ?? 0) + delta;
    if (n <= 0) activeUsers.delete(userId);
    else activeUsers.set(userId, n);
  };

  // A user sees an item when every library is open to them, or the item's library is one of theirs.
  function canSee(userId, itemId) {
    const user = findUser(userId);
    let item = getItem(itemId);
    if (!user || !item) return false;
    if (user.Policy?.EnableAllFolders !== false) return true;
    const allowed = new Set((user.Policy?.EnabledFolders ?? []).map((id) => lower(String(id).replace(/-/g, ""))));
    const seen = new Set();
    while (item && !seen.has(item.Id)) {
      if (allowed.has(lower(item.Id))) return true;
      seen.add(item.Id);
      item = item.ParentId ? getItem(item.ParentId) : null;
    }
    return false;
  }

  const makeGroup = () =>
    new Group({
      now,
      send: (sessionId, type, data) => sockets.send(sessionId, type, data),
      runTimeOf: (itemId) => {
        const item = getItem(itemId);
        return item ? runTimeOf(item) : 0;
      },
      canSee,
    });
  const notice = (session, Type, GroupId = EMPTY_ID) => sockets.send(session.Id, "SyncPlayGroupUpdate", { GroupId, Type, Data: "" });

  function leave(session) {
    const group = bySession.get(session.Id);
    if (!group) return void notice(session, "NotInGroup");
    bySession.delete(session.Id);
    count(session.userId, -1);
    group.leaving(session);
    group.members.delete(session.Id);
    group.update(session, "current", "GroupLeft", dashed(group.id));
    group.update(session, "others", "UserLeft", session.userName);
    if (group.members.size === 0) groups.delete(group.id);
  }

  function addMember(group, session) {
    if (!group.members.has(session.Id)) {
      group.members.set(session.Id, { sessionId: session.Id, userId: session.userId, userName: session.userName, ping: DEFAULT_PING, buffering: false, ignoreWait: false });
    }
  }

  function create(session, name) {
    if (bySession.has(session.Id)) leave(session);
    const group = makeGroup();
    groups.set(group.id, group);
    bySession.set(session.Id, group);
    count(session.userId, 1);
    group.name = name;
    addMember(group, session);
    group.restart();
    // A session that plays something makes that the group's: its queue, at its position, waiting
    // for the creator and then playing on unless the session had paused. The session's last item
    // stays its own after it stops (with the position gone), and so does its last queue.
    const playing = session.nowPlaying;
    if (playing?.itemId) {
      group.queue.reset();
      group.queue.setPlaylist(playing.queue);
      group.queue.setPlayingById(playing.itemId);
      group.runTimeTicks = group.runTimeOf(playing.itemId);
      group.positionTicks = playing.positionTicks;
      group.state = fresh("Waiting", { resumePlaying: !playing.isPaused });
    }
    group.update(session, "current", "GroupJoined", group.info());
    group.joined(session);
    return group;
  }

  function join(session, groupId) {
    const group = groups.get(groupId);
    if (!group) return void notice(session, "GroupDoesNotExist");
    if (!group.canPlay(session.userId, group.queue.list.map((e) => e.ItemId))) return void notice(session, "LibraryAccessDenied", group.id);
    const current = bySession.get(session.Id);
    if (current && current !== group) leave(session);
    // Joining the group one is in again counts the session once more, as Jellyfin does.
    bySession.set(session.Id, group);
    count(session.userId, 1);
    addMember(group, session);
    group.update(session, "current", "GroupJoined", group.info());
    group.update(session, "others", "UserJoined", session.userName);
    group.joined(session);
  }

  function request(session, req) {
    const group = bySession.get(session.Id);
    if (!group) return void notice(session, "NotInGroup");
    if (group.members.size === 0) return;
    group.handle(req, group.state.type, session);
  }

  sockets.onSessionEnded((session) => {
    if (bySession.has(session.Id)) leave(session);
  });

  // -- policies --

  const forbid = () => {
    throw new HttpError(403);
  };
  const policies = {
    hasAccess: (user) => access(user) === "CreateAndJoinGroups" || access(user) === "JoinGroups" || isActive(user.Id),
    create: (user) => access(user) === "CreateAndJoinGroups",
    join: (user) => access(user) === "CreateAndJoinGroups" || access(user) === "JoinGroups",
    inGroup: (user) => isActive(user.Id),
  };

  /** A SyncPlay call: the controller's policy and the call's own, then the caller's session. */
  const call = (method, path, policy, handler) =>
    route(method, path, (ctx) => {
      if (!policies.hasAccess(ctx.user) || (policy && !policies[policy](ctx.user))) forbid();
      const session = sockets.sessionOf(ctx.token, ctx.authHeader);
      return handler(ctx, session);
    });

  route("GET", "/GetUtcTime", () => {
    const received = isoTime(now());
    return { RequestReceptionTime: received, ResponseTransmissionTime: isoTime(now()) };
  }, { anonymous: true });

  call("POST", "/SyncPlay/New", "create", (ctx, session) => {
    const group = create(session, read.text(body(ctx), "GroupName"));
    return isAtLeast1011(version()) ? group.info() : null;
  });
  call("POST", "/SyncPlay/Join", "join", (ctx, session) => void join(session, read.guid(body(ctx), "GroupId")));
  call("POST", "/SyncPlay/Leave", "inGroup", (ctx, session) => void leave(session));
  call("GET", "/SyncPlay/List", "join", (ctx) => {
    const userId = ctx.user.Id;
    return [...groups.values()].filter((g) => g.canPlay(userId, g.queue.list.map((e) => e.ItemId))).map((g) => g.info());
  });
  call("GET", "/SyncPlay/{id}", "join", (ctx) => {
    const id = guid(ctx.params.id);
    const group = id && isAtLeast1011(version()) ? groups.get(id) : null;
    if (!group || !group.canPlay(ctx.user.Id, group.queue.list.map((e) => e.ItemId))) throw new HttpError(404);
    return group.info();
  });

  // The playback requests, each read from its body as Jellyfin binds it.
  const requests = {
    SetNewQueue: (b) => ({ action: "Play", PlayingQueue: read.guids(b, "PlayingQueue"), PlayingItemPosition: read.number(b, "PlayingItemPosition"), StartPositionTicks: read.number(b, "StartPositionTicks") }),
    SetPlaylistItem: (b) => ({ action: "SetPlaylistItem", PlaylistItemId: read.guid(b, "PlaylistItemId") }),
    RemoveFromPlaylist: (b) => ({ action: "RemoveFromPlaylist", PlaylistItemIds: read.guids(b, "PlaylistItemIds"), ClearPlaylist: read.bool(b, "ClearPlaylist"), ClearPlayingItem: read.bool(b, "ClearPlayingItem") }),
    MovePlaylistItem: (b) => ({ action: "MovePlaylistItem", PlaylistItemId: read.guid(b, "PlaylistItemId"), NewIndex: read.number(b, "NewIndex") }),
    Queue: (b) => ({ action: "Queue", ItemIds: read.guids(b, "ItemIds"), Mode: read.mode(b, "Mode", "GroupQueueMode") }),
    Unpause: () => ({ action: "Unpause" }),
    Pause: () => ({ action: "Pause" }),
    Stop: () => ({ action: "Stop" }),
    Seek: (b) => ({ action: "Seek", PositionTicks: read.number(b, "PositionTicks") }),
    Buffering: (b) => ({ action: "Buffer", ...report(b) }),
    Ready: (b) => ({ action: "Ready", ...report(b) }),
    SetIgnoreWait: (b) => ({ action: "IgnoreWait", IgnoreWait: read.bool(b, "IgnoreWait") }),
    NextItem: (b) => ({ action: "NextItem", PlaylistItemId: read.guid(b, "PlaylistItemId") }),
    PreviousItem: (b) => ({ action: "PreviousItem", PlaylistItemId: read.guid(b, "PlaylistItemId") }),
    SetRepeatMode: (b) => ({ action: "SetRepeatMode", Mode: read.mode(b, "Mode", "GroupRepeatMode") }),
    SetShuffleMode: (b) => ({ action: "SetShuffleMode", Mode: read.mode(b, "Mode", "GroupShuffleMode") }),
  };
  const report = (b) => ({ When: read.date(b, "When"), PositionTicks: read.number(b, "PositionTicks"), IsPlaying: read.bool(b, "IsPlaying"), PlaylistItemId: read.guid(b, "PlaylistItemId") });
  const withoutBody = new Set(["Unpause", "Pause", "Stop"]);
  for (const [name, make] of Object.entries(requests)) {
    call("POST", `/SyncPlay/${name}`, "inGroup", (ctx, session) => void request(session, make(withoutBody.has(name) ? {} : body(ctx))));
  }
  // A ping needs no group; outside one it is answered with NotInGroup like any other request.
  call("POST", "/SyncPlay/Ping", null, (ctx, session) => void request(session, { action: "Ping", Ping: read.number(body(ctx), "Ping") }));

  return {
    /** How far the server's clock (its UTC time) runs ahead of this machine's, in milliseconds. */
    get clockOffset() {
      return clockOffset;
    },
    set clockOffset(ms) {
      clockOffset = ms;
    },
    now,
    /** The groups as the server holds them, with each member's ping and loading flag. */
    groups: () =>
      [...groups.values()].map((g) => ({
        ...g.info(),
        PositionTicks: g.positionTicks,
        LastActivity: isoTime(g.lastActivity),
        Queue: g.queue.list.map((e) => ({ ...e })),
        PlayingItemIndex: g.queue.index,
        Members: [...g.members.values()].map((m) => ({ ...m })),
      })),
    /** The SyncPlay messages sent, in order: {at, sessionId, MessageType, Data}. */
    messages: () => sockets.log.filter((e) => e.direction === "out" && /^SyncPlay/.test(e.message.MessageType)).map((e) => ({ at: e.at, sessionId: e.sessionId, MessageType: e.message.MessageType, Data: e.message.Data })),
    reset() {
      groups.clear();
      bySession.clear();
      activeUsers.clear();
      clockOffset = 0;
    },
  };
}

