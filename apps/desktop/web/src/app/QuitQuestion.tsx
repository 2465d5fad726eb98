// The back end's question before it quits or updates while a request or a
// deploy runs: going ahead lets it stop the work cleanly first; keeping on
// working leaves everything as it is.
import { useEffect, useState } from 'react';
import { appClient } from '../lib/clients';
import type { QuitRequested } from '../lib/types';
import { Dialog } from '../ui/Dialog';

export function QuitQuestion() {
  const [question, setQuestion] = useState<QuitRequested | null>(null);

  useEffect(() => appClient.onQuitRequested((asked) => setQuestion(asked)), []);

  if (!question) return null;
  const answer = (proceed: boolean) => {
    setQuestion(null);
    appClient.quit(proceed).catch((failure: unknown) => console.error('app_quit failed', failure));
  };
  const title = question.action === 'quit' ? 'Quit Quillmere?' : 'Update Quillmere now?';
  return (
    <Dialog label={title} onClose={() => answer(false)}>
      <h2 className="qm-heading-h3">{title}</h2>
      <p className="qm-body-md">{question.message}</p>
      <div className="qm-modal-foot">
        <button type="button" className="qm-button" onClick={() => answer(false)}>
          Keep working
        </button>
        <button type="button" className="qm-button primary" onClick={() => answer(true)}>
          {question.action === 'quit' ? 'Quit anyway' : 'Update anyway'}
        </button>
      </div>
    </Dialog>
  );
}
