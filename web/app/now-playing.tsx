// The full-screen audio player.
import { NowPlayingScreen } from '@/player/nowPlaying/NowPlayingScreen';

export default NowPlayingScreen;
