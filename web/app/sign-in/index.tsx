import { ServerAddressScreen } from '@/signin/ServerAddressScreen';

export default ServerAddressScreen;
