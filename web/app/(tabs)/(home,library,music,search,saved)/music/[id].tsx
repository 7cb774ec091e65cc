import { MusicLibraryScreen } from '@/music/MusicScreens';

export default MusicLibraryScreen;
