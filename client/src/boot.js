document.getElementById('app').textContent = '账本 ' + (window.__QUILLORY_HOST_INTERNALS__ ? 'host' : 'browser')
