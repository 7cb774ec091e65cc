// Joining a nearby session by code comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Join" />;
}
