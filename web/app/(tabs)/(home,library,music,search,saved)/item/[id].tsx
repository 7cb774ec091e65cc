import { DetailScreen } from '@/detail/DetailScreen';

export default DetailScreen;
