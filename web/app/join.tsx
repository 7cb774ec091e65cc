// Joining a nearby session by code comes here.
import { Placeholder } from '../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Join" />;
}
