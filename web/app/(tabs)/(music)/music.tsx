import { MusicScreen } from '@/music/MusicScreens';

export default MusicScreen;
