import { ServerAddressScreen } from '../../src/signin/ServerAddressScreen';

export default ServerAddressScreen;
