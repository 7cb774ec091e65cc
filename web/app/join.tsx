// A join link's page: its query parameters are the link's.
import { JoinRoute } from '@/together/JoinRoute';

export default JoinRoute;
