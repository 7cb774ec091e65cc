// A join link's page: its query parameters are the link's.
import { JoinRoute } from '@/togetherSheet/JoinRoute';

export default JoinRoute;
