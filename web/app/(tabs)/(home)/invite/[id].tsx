// The screen that makes an invite for a server comes here.
import { Placeholder } from '../../../../src/shell/Placeholder';

export default function Screen() {
  return <Placeholder title="Invite" />;
}
