import { useState } from 'react';
import { ActivityIndicator, StyleSheet, Text, View } from 'react-native';

import { Group, SettingsRow, Sheet, TextField } from '@/ui/kit';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { useChoicesQuery } from './queries';
import { answerPrompt, dismissPrompt, usePrompt, type Prompt } from './prompts';

type Choice = Extract<Prompt, { kind: 'choice' }>;

function Message({ text }: { text?: string }) {
  const { c } = useTheme();
  if (text === undefined || text === '') return null;
  return <Text style={[font('body'), { color: c.text }]}>{text}</Text>;
}

function ChoiceBody({ prompt }: { prompt: Choice }) {
  const { c } = useTheme();
  const choices = useChoicesQuery(prompt);
  const { error } = choices;

  // While "Try again" runs, the spinner replaces the failure's text.
  if (error !== null && !choices.isFetching)
    return (
      <View style={styles.centre}>
        <Text style={[font('body'), { color: c.text2, textAlign: 'center' }]}>
          {error instanceof Error && error.message ? error.message : 'The list did not load.'}
        </Text>
        <Button variant="smallTonal" title="Try again" onPress={() => void choices.refetch()} />
      </View>
    );
  if (choices.data === undefined)
    return (
      <View style={styles.centre}>
        <ActivityIndicator accessibilityLabel="Loading" color={c.accent} />
      </View>
    );
  if (choices.data.length === 0) return <Text style={[font('body'), styles.empty, { color: c.text2 }]}>No options</Text>;
  return (
    <Group>
      {choices.data.map((option) => (
        <SettingsRow
          key={option.value}
          label={option.label}
          role="radio"
          checked={option.value === prompt.initial}
          onPress={() => answerPrompt(option.value)}
        />
      ))}
    </Group>
  );
}

function TextBody({ prompt }: { prompt: Extract<Prompt, { kind: 'text' }> }) {
  const [text, setText] = useState(prompt.initial ?? '');
  const trimmed = text.trim();
  return (
    <View style={styles.body}>
      <Message text={prompt.message} />
      <TextField
        label={prompt.title}
        value={text}
        onChangeText={setText}
        placeholder={prompt.placeholder}
        autoCapitalize="none"
        autoCorrect={false}
      />
      <Button title="Continue" disabled={trimmed === '' && prompt.emptyAllowed !== true} onPress={() => answerPrompt(trimmed)} />
      <Button variant="text" title="Cancel" onPress={() => answerPrompt(undefined)} />
    </View>
  );
}

export function ExtensionPromptHost() {
  const prompt = usePrompt((s) => s.current);
  const { c } = useTheme();
  if (prompt === null) return null;
  // Closing a confirmation is a "no"; other prompts close without an answer.
  return (
    <Sheet visible title={prompt.title} onClose={dismissPrompt} closeLabel="Cancel">
      {prompt.kind === 'confirm' && (
        <View style={styles.body}>
          <Message text={prompt.message} />
          <Button
            title={prompt.actionLabel}
            style={prompt.destructive ? { backgroundColor: c.danger } : undefined}
            onPress={() => answerPrompt(true)}
          />
          <Button variant="text" title="Cancel" onPress={() => answerPrompt(false)} />
        </View>
      )}
      {prompt.kind === 'text' && <TextBody key={prompt.id} prompt={prompt} />}
      {prompt.kind === 'choice' && (
        <View style={styles.body}>
          <Message text={prompt.message} />
          <ChoiceBody prompt={prompt} />
        </View>
      )}
    </Sheet>
  );
}

const styles = StyleSheet.create({
  body: { gap: spacing.md, paddingTop: spacing.sm },
  centre: { alignItems: 'center', gap: spacing.md, padding: spacing.xxl },
  empty: { textAlign: 'center', padding: spacing.xxl },
});
