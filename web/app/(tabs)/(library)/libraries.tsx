import { LibrariesScreen } from '@/library/LibrariesScreen';

export default LibrariesScreen;
