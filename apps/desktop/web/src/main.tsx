import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/screens.css';
import './styles/workspace.css';
import './styles/chat.css';
import { boot } from './boot';
import { installErrorReporting } from './lib/errors';

installErrorReporting();

const root = document.getElementById('root');
if (!root) throw new Error('#root missing');

// Development builds only: release builds contain neither the mocks nor their data.
void boot(root, import.meta.env.DEV ? () => import('./dev/mocks').then((m) => m.mockClients()) : null);
