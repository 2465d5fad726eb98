// One failure, one sentence, announced to assistive technology.
export function ErrorMessage({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="qm-error qm-body-sm">
      {text}
    </p>
  );
}
