// The embedded client's main module.
import 'vuetify/styles'
import './styles/app.css'
import { mountClient } from './mount.js'

mountClient()
