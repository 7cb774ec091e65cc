// Sending a link to an extension comes here.
import { Placeholder } from '../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Share" />;
}
