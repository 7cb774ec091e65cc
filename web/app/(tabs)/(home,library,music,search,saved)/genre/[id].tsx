import { GenreScreen } from '@/music/MusicScreens';

export default GenreScreen;
