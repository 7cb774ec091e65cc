// The screen of one genre comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Genre" />;
}
