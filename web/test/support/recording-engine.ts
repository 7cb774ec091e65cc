// A video engine for jsdom, which plays no media: it records what the session asks of it and
// emits what a test tells it to. The browser and desktop suites play real files.
import { engineListeners, type EngineEvent, type LoadRequest, type VideoEngine } from '@/playback/videoEngine';

export class RecordingEngine implements VideoEngine {
  private readonly listeners = engineListeners();
  loads: LoadRequest[] = [];
  calls: string[] = [];
  position = 0;
  pipSupported = false;
  tracks = {
    selectAudio: (index: number) => this.calls.push(`audio ${index}`),
    selectSubtitle: () => this.calls.push('subtitle'),
  };
  subscribe = this.listeners.subscribe;
  emit = (event: EngineEvent) => this.listeners.emit(event);
  load(request: LoadRequest) {
    this.loads.push(request);
    this.position = request.startSeconds;
  }
  unload = () => this.calls.push('unload');
  play = () => this.calls.push('play');
  pause = () => this.calls.push('pause');
  seekTo = (seconds: number) => {
    this.calls.push(`seek ${seconds}`);
    this.position = seconds;
  };
  setRate = (rate: number) => this.calls.push(`rate ${rate}`);
  setMuted = () => {};
  startPip = () => {};
  toggleFullscreen = () => {};
}
