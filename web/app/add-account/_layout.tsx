import { AddAccountStack } from '@/navigation/AuthStack';

export default AddAccountStack;
