// The boot module: the one script of index.html.
import { bootClient } from './boot/bootClient.js'

bootClient()
