// The full-screen video player.
import { PlayerScreen } from '@/player/screen/PlayerScreen';

export default PlayerScreen;
